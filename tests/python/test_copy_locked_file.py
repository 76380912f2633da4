"""sql/CopyLockedFile.py, mode "copy", through its command line."""

import os
import tempfile
import unittest

from script_support import run_script

OLD_TIME_NS = 1_577_934_245_123_456_789  # 2020-01-02, with sub-second digits


class CopyLockedFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.source = os.path.join(self.folder.name, "Sales_.bak")
        with open(self.source, "wb") as stream:
            stream.write(b"backup \x00\xff content" * 1000)
        os.utime(self.source, ns=(OLD_TIME_NS, OLD_TIME_NS))

    def copy(self, source, destination):
        return run_script(
            "CopyLockedFile", "copy", {}, {"sourcePath": source, "destinationPath": destination}, self.folder.name
        )

    def test_copy_keeps_content_and_times_in_a_new_folder(self):
        destination = os.path.join(self.folder.name, "StrovikReadableCopies", "Ab3dE5gH9jK", "Sales_.bak")

        run = self.copy(self.source, destination)

        self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertEqual(
            run.result,
            {
                "success": True,
                "message": "Okunabilir kopya olusturuldu: %s" % destination,
                "backupFilePath": destination,
            },
        )
        with open(self.source, "rb") as original, open(destination, "rb") as copied:
            self.assertEqual(original.read(), copied.read())
        self.assertEqual(os.stat(destination).st_mtime_ns, OLD_TIME_NS)

    def test_unreadable_sources_say_why(self):
        blocker = os.path.join(self.folder.name, "a-file")
        with open(blocker, "w") as stream:
            stream.write("x")
        missing = os.path.join(self.folder.name, "gone.bak")
        cases = [
            ("missing source", missing, "copy.bak", ["Kaynak dosya bulunamadi: %s" % missing]),
            ("source is a folder", self.folder.name, "copy.bak", ["Kaynak bir dosya degil: %s" % self.folder.name]),
            ("no source path", "", "copy.bak", ["Kaynak dosya yolu bos."]),
            ("no destination path", self.source, None, ["Hedef dosya yolu bos."]),
            (
                "destination folder is a file",
                self.source,
                os.path.join(blocker, "copy.bak"),
                ["Dosya kopyalanamadi: ", blocker],
            ),
        ]
        for name, source, destination, fragments in cases:
            with self.subTest(name):
                if destination is None:
                    destination = ""
                elif not os.path.isabs(destination):
                    destination = os.path.join(self.folder.name, "out", destination)

                run = self.copy(source, destination)

                self.assertEqual(run.exit_code, 1)
                self.assertIs(run.result["success"], False)
                self.assertTrue(run.result["message"].startswith(fragments[0]), run.result["message"])
                for fragment in fragments[1:]:
                    self.assertIn(fragment, run.result["message"])
                self.assertEqual(run.result["backupFilePath"], "")


if __name__ == "__main__":
    unittest.main()
