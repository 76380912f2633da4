#!/usr/bin/python3
"""Prints what a Drive holds, folder by folder: drive-tree URL ACCESS_TOKEN.

The demo points it at the local Drive emulator after a service run. Only the
Drive v3 files.list call is used, so it works the same against the emulator
and against Google.
"""

import json
import sys
import urllib.parse
import urllib.request

FOLDER = "application/vnd.google-apps.folder"


def children(base, token, parent):
    items, page = [], None
    while True:
        query = {"q": "'%s' in parents and trashed = false" % parent, "pageSize": "1000",
                 "fields": "nextPageToken,files(id,name,mimeType,size,md5Checksum)"}
        if page:
            query["pageToken"] = page
        request = urllib.request.Request(base + "/drive/v3/files?" + urllib.parse.urlencode(query),
                                         headers={"Authorization": "Bearer " + token})
        with urllib.request.urlopen(request, timeout=30) as answer:
            body = json.load(answer)
        items += body.get("files", [])
        page = body.get("nextPageToken")
        if not page:
            return sorted(items, key=lambda item: (item["mimeType"] != FOLDER, item["name"]))


def show(base, token, parent, depth):
    for item in children(base, token, parent):
        if item["mimeType"] == FOLDER:
            print("%s%s/" % ("  " * depth, item["name"]))
            show(base, token, item["id"], depth + 1)
        else:
            print("%s%s  (%s bayt, md5 %s)" % ("  " * depth, item["name"], item.get("size", "?"),
                                               item.get("md5Checksum", "?")))


def main():
    if len(sys.argv) != 3:
        print("Kullanim: demo-drive-tree.py URL ACCESS_TOKEN", file=sys.stderr)
        return 2
    print("My Drive/")
    show(sys.argv[1].rstrip("/"), sys.argv[2], "root", 1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
