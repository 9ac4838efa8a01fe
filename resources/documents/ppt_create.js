// Writes a deck with pptxgenjs: one slide per line of the slides file, the
// title before the line's first bar and the body after it.
// Arguments: the library's browser bundle, the target path, the slides file.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const [bundle, target, slidesFile] = process.argv.slice(2);

// The bundle carries its own zip writer; run in a context of its own it
// needs none of the library's npm dependencies.
const context = vm.createContext({ console, setTimeout, clearTimeout, setImmediate, clearImmediate, setInterval, clearInterval });
vm.runInContext(fs.readFileSync(bundle, 'utf8'), context, { filename: bundle });
const PptxGenJS = context.PptxGenJS;

let lines = fs.readFileSync(slidesFile, 'utf8').split('\n').map((l) => l.trim()).filter((l) => l);
if (lines.length === 0) lines = ['Dudive|Heritage jewellery craftsmanship'];

const deck = new PptxGenJS();
deck.defineSlideMaster({
  title: 'TITLE_AND_BODY',
  objects: [
    { placeholder: { options: { name: 'title', type: 'title', x: 0.5, y: 0.3, w: 9, h: 1.1 }, text: '' } },
    { placeholder: { options: { name: 'body', type: 'body', x: 0.5, y: 1.6, w: 9, h: 3.7 }, text: '' } },
  ],
});
for (const line of lines) {
  const bar = line.indexOf('|');
  const title = bar < 0 ? line : line.slice(0, bar);
  const body = bar < 0 ? '' : line.slice(bar + 1);
  const slide = deck.addSlide({ masterName: 'TITLE_AND_BODY' });
  slide.addText(title.trim(), { placeholder: 'title' });
  slide.addText(body.trim(), { placeholder: 'body' });
}

deck.write({ outputType: 'uint8array' }).then((bytes) => {
  // Written beside the target and renamed over it: a failed write leaves no half deck.
  const tmp = path.join(path.dirname(target), '.vivirov_doc_' + process.pid + '_' + Date.now() + '.pptx');
  try {
    fs.writeFileSync(tmp, bytes);
    fs.renameSync(tmp, target);
  } finally {
    if (fs.existsSync(tmp)) fs.unlinkSync(tmp);
  }
  console.log(`ok: wrote ${target} slides=${lines.length}`);
}).catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
