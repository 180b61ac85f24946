// app.js: the page's main thread - files in (open, drop, paste), options, the cards that show
// each file before and after, the downloads. The work itself is in worker.js. Where the browser
// has WebGL2, the picture beside the download is magnified on the GPU (lumnex/webgl, the same
// pixels), and an animation plays there, magnified, at its own timing; the download is always
// the worker's.
import { zipSync } from 'fflate';
import { createWebGLMagnifier } from 'lumnex/webgl';

const $ = (selector, root = document) => root.querySelector(selector);
const form = $('#options');
const results = $('#results');
const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });

// Every file opened, in order: { id, name, file, card, png (Blob) | null, failed, token, chosenAt }
const entries = [];
let nextId = 1;
let nextToken = 1;

// As the program names its outputs: a GIF's too is a PNG; the factor in the name.
const baseName = (name) => name.replace(/\.(png|apng|gif)$/i, '');
const outputName = (name, scale) => `${baseName(name)}@${scale}x.png`;
const chosenScale = () => Number(form.scale.value);

function magnifierOptions() {
  const options = { edge: form.edge.value, alpha: form.alpha.value, scale: chosenScale() };
  if (form.grid.checked)
    options.grid = { width: Number(form.cellWidth.value), height: Number(form.cellHeight.value) };
  return options;
}

function showView() {
  const zoom = Number(form.zoom.value);
  results.classList.toggle('checker', form.checker.checked);
  $('.cells', form).hidden = !form.grid.checked;
  $('header .times').textContent = `×${chosenScale()}`;
  for (const { card } of entries) {
    // Both panes show the same area: the source at the result's factor times the zoom.
    const before = $('.before', card);
    const factor = before.width > 0 && $('.after', card).width > 0 ? $('.after', card).width / before.width : 1;
    for (const [selector, scale] of [['.before', factor * zoom], ['.after', zoom]]) {
      const canvas = $(selector, card);
      canvas.style.width = `${canvas.width * scale}px`;
      canvas.style.height = `${canvas.height * scale}px`;
    }
  }
}

// One WebGL2 context for every card (a page gets only a few), whose canvas each card's picture
// is copied from; null without WebGL2. Straight alpha, as the 2D canvases take it.
const gpu = (() => {
  const canvas = document.createElement('canvas');
  const gl = canvas.getContext('webgl2', { premultipliedAlpha: false, preserveDrawingBuffer: true, antialias: false });
  if (gl === null) return null;
  try {
    return { canvas, gl, magnifier: createWebGLMagnifier(gl), texture: gl.createTexture() };
  } catch {
    return null;
  }
})();

// Magnifies image on the GPU into canvas; false where it cannot (no WebGL2, a lost context, an
// image past the GPU's limits), and the worker's pixels are shown instead.
function drawOnGpu(canvas, { width, height, data }, options) {
  if (gpu === null) return false;
  const { gl, magnifier } = gpu;
  const scale = options.scale;
  try {
    gl.bindTexture(gl.TEXTURE_2D, gpu.texture);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8UI, width, height, 0, gl.RGBA_INTEGER, gl.UNSIGNED_BYTE,
      new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    // Sizing a canvas clears it and may make its buffer anew: only when the size changes.
    if (gpu.canvas.width !== scale * width) gpu.canvas.width = scale * width;
    if (gpu.canvas.height !== scale * height) gpu.canvas.height = scale * height;
    magnifier.render(gpu.texture, width, height, options, null);
  } catch {
    return false;
  }
  if (canvas.width !== gpu.canvas.width || canvas.height !== gpu.canvas.height) {
    canvas.width = gpu.canvas.width;
    canvas.height = gpu.canvas.height;
    $('.size', canvas.closest('figure')).textContent = `${canvas.width}×${canvas.height}`;
  }
  const context = canvas.getContext('2d');
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.drawImage(gpu.canvas, 0, 0);
  return true;
}

// An animation's frames played on the GPU into the card's after picture, each for its own delay
// (as browsers show GIFs, one under 20 ms for 100 ms), round and round until the card's file is
// magnified again or cleared.
function play(entry) {
  const { frames, options } = entry.preview;
  const canvas = $('.after', entry.card);
  let n = 0;
  const show = () => {
    const frame = frames[n];
    if (!drawOnGpu(canvas, frame, options)) return; // the worker's first frame stays
    entry.card.dataset.previewFrame = String(n);
    entry.card.dataset.previewShown = String(Number(entry.card.dataset.previewShown ?? 0) + 1);
    const delay = (1000 * frame.delayNum) / (frame.delayDen || 100);
    const shownFor = delay < 20 ? 100 : delay;
    entry.card.dataset.previewDelay = String(shownFor);
    n = (n + 1) % frames.length;
    entry.player = setTimeout(show, shownFor);
  };
  show();
}

function stopPreview(entry) {
  clearTimeout(entry.player);
  entry.preview = null;
  delete entry.card.dataset.previewFrame;
  delete entry.card.dataset.previewShown;
  delete entry.card.dataset.previewDelay;
}

function draw(canvas, { width, height, data }) {
  canvas.width = width;
  canvas.height = height;
  canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(data.buffer), width, height), 0, 0);
  $('.size', canvas.closest('figure')).textContent = `${width}×${height}`;
}

function summarise() {
  const done = entries.filter((e) => e.png !== null).length;
  const failed = entries.filter((e) => e.failed).length;
  const waiting = entries.length - done - failed;
  $('#all').hidden = entries.length === 0;
  $('#summary').textContent =
    `${done} of ${entries.length} magnified` + (failed ? `, ${failed} failed` : '') + (waiting ? ', working…' : '');
  $('#zip').disabled = done === 0 || waiting > 0;
}

function setStage(entry, stage) {
  $('.stage', entry.card).textContent = stage;
  $('.status', entry.card).hidden = false;
}

// Sends the file to the worker with the current options; a newer request for the same file
// supersedes any older one still waiting.
async function start(entry) {
  entry.token = nextToken++;
  entry.scale = chosenScale();
  entry.options = magnifierOptions();
  stopPreview(entry);
  entry.png = null;
  entry.failed = false;
  const link = $('.download', entry.card);
  if (link.href) URL.revokeObjectURL(link.href);
  link.hidden = true;
  $('.error', entry.card).hidden = true;
  setStage(entry, 'waiting');
  summarise();
  const bytes = await entry.file.arrayBuffer();
  worker.postMessage(
    { type: 'job', id: entry.id, token: entry.token, name: entry.name, bytes, options: entry.options },
    [bytes],
  );
}

worker.onmessage = ({ data: message }) => {
  const entry = entries.find((e) => e.id === message.id);
  if (entry === undefined || message.token !== entry.token) return; // cleared, or superseded
  const { card } = entry;
  if (message.stage) {
    setStage(entry, `${message.stage}…`);
  } else if (message.source) {
    draw($('.before', card), message.source);
    // The GPU's picture at once, while the worker makes the download; or the worker's, next.
    card.dataset.after = drawOnGpu($('.after', card), message.source, entry.options) ? 'gpu' : '';
    showView();
  } else if (message.frame) {
    if (gpu === null) return; // no preview to play
    entry.preview ??= { frames: [], options: entry.options };
    entry.preview.frames.push(message.frame);
    if (message.frame.number === message.frame.count) play(entry);
  } else if (message.result) {
    if (card.dataset.after !== 'gpu') {
      draw($('.after', card), message.result);
      card.dataset.after = 'cpu';
    }
    showView();
    // For the page's benchmark (bench/web.sh): from the file chosen to its result on screen, and
    // below to its PNG ready for download.
    card.dataset.shownMs = (performance.now() - entry.chosenAt).toFixed(1);
  } else if (message.png) {
    entry.png = new Blob([message.png], { type: 'image/png' });
    card.dataset.readyMs = (performance.now() - entry.chosenAt).toFixed(1);
    const link = $('.download', card);
    link.href = URL.createObjectURL(entry.png);
    link.download = outputName(entry.name, entry.scale);
    link.textContent = `Download ${link.download}`;
    link.hidden = false;
    $('.status', card).hidden = true;
    summarise();
  } else if (message.error) {
    entry.failed = true;
    // An earlier run's result, or the GPU's picture of this one, is not this run's result: no
    // picture, no preview playing and no size beside the error.
    stopPreview(entry);
    card.dataset.after = '';
    const after = $('.after', card);
    after.width = 0;
    after.height = 0;
    $('.size', after.closest('figure')).textContent = '';
    showView();
    const error = $('.error', card);
    error.textContent = `${entry.name}: ${message.error}`;
    error.hidden = false;
    $('.status', card).hidden = true;
    summarise();
  }
};

function add(files) {
  const chosenAt = performance.now();
  for (const file of files) {
    const card = $('#card').content.firstElementChild.cloneNode(true);
    const entry = { id: nextId++, name: file.name || 'pasted.png', file, card, png: null, failed: false, chosenAt };
    card.dataset.name = entry.name;
    $('.name', card).textContent = entry.name;
    results.append(card);
    entries.push(entry);
    start(entry);
  }
  showView();
}

$('#files').addEventListener('change', (event) => {
  add([...event.target.files]);
  event.target.value = ''; // the same file may be opened again
});

const drop = $('#drop');
for (const type of ['dragenter', 'dragover'])
  document.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
for (const type of ['dragleave', 'drop'])
  document.addEventListener(type, () => drop.classList.remove('over'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  add([...event.dataTransfer.files]);
});
document.addEventListener('paste', (event) => {
  const files = [...event.clipboardData.files];
  if (files.length > 0) {
    event.preventDefault();
    add(files);
  }
});

// Options that change the pixels magnify every file again; the view's only redraw.
form.addEventListener('change', (event) => {
  if (['zoom', 'checker'].includes(event.target.name)) showView();
  else {
    showView();
    const { cellWidth, cellHeight } = form;
    if (form.grid.checked && !(cellWidth.validity.valid && cellHeight.validity.valid && cellWidth.value && cellHeight.value))
      return;
    const chosenAt = performance.now();
    for (const entry of entries) {
      entry.chosenAt = chosenAt;
      start(entry);
    }
  }
});
form.addEventListener('submit', (event) => event.preventDefault());

$('#zip').addEventListener('click', async () => {
  const files = {};
  for (const entry of entries)
    if (entry.png !== null) {
      let name = outputName(entry.name, entry.scale);
      for (let n = 2; name in files; n++) name = outputName(`${baseName(entry.name)}-${n}`, entry.scale);
      // PNG data is compressed already: stored as it is.
      files[name] = [new Uint8Array(await entry.png.arrayBuffer()), { level: 0 }];
    }
  const link = $('#zip-link');
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([zipSync(files)], { type: 'application/zip' }));
  link.download = `lumnex@${chosenScale()}x.zip`;
  link.textContent = `${link.download} (${Object.keys(files).length} files)`;
  link.hidden = false;
  link.click();
});

$('#clear').addEventListener('click', () => {
  for (const entry of entries) {
    stopPreview(entry);
    const link = $('.download', entry.card);
    if (link.href) URL.revokeObjectURL(link.href);
    entry.card.remove();
  }
  entries.length = 0;
  summarise();
  $('#files').focus();
});

showView();
