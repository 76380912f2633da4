# Stand-in for sql/BackupFirebird.py: does what the running test scripted.
import sys

sys.dont_write_bytecode = True
import fake_script  # noqa: E402

fake_script.main()
