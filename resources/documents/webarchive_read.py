# A web archive is a property list whose main resource holds the page itself.
import plistlib

path = {{path}}
out = {{out}}
try:
    with open(path, "rb") as f:
        archive = plistlib.load(f)
    main = archive.get("WebMainResource") if isinstance(archive, dict) else None
    data = main.get("WebResourceData") if isinstance(main, dict) else None
    if not isinstance(data, bytes):
        raise ValueError("no main resource")
    encoding = main.get("WebResourceTextEncodingName")
    try:
        page = data.decode(encoding if isinstance(encoding, str) and encoding else "utf-8", errors="replace")
    except LookupError:
        page = data.decode("utf-8", errors="replace")
except RecursionError:
    print("error: not a web archive: nested too deeply")
except Exception as e:  # a malformed file is an answer, not a crash
    print("error: not a web archive: %s" % (str(e) or type(e).__name__))
else:
    with open(out, "w", encoding="utf-8") as f:
        f.write(page)
    print("ok")
