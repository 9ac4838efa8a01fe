import fitz

path = {{path}}
limit = {{limit}}
doc = fitz.open(path)
# Pages are read only until the limit is reached: a text-heavy document
# costs what is shown of it, not its whole text.
parts = []
size = 0
for page in doc:
    parts.append(page.get_text())
    size += len(parts[-1])
    if size >= limit:
        break
text = "".join(parts)
if not text.strip():
    print("error: empty PDF text (scanned?)")
else:
    print(text[:limit])
