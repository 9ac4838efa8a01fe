# Wraps a page into the property list a web archive is.
import pathlib
import plistlib

path = {{path}}
page = {{page}}
with open(page, "rb") as f:
    data = f.read()
archive = {
    "WebMainResource": {
        "WebResourceData": data,
        "WebResourceFrameName": "",
        "WebResourceMIMEType": "text/html",
        "WebResourceTextEncodingName": "UTF-8",
        "WebResourceURL": pathlib.Path(os.path.abspath(path)).as_uri(),
    }
}


def write(tmp):
    with open(tmp, "wb") as f:
        plistlib.dump(archive, f, fmt=plistlib.FMT_BINARY)


save_replacing(path, write)
print("ok")
