// app.js: the page's main thread - files in (open, drop, paste), options, the cards that show
// each file before and after, the downloads. The work itself is in worker.js.
import { zipSync } from 'fflate';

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
    { type: 'job', id: entry.id, token: entry.token, name: entry.name, bytes, options: magnifierOptions() },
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
    showView();
  } else if (message.result) {
    draw($('.after', card), message.result);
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
    // An earlier run's result is not this run's: no picture and no size beside the error.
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
  for (const { card } of entries) {
    const link = $('.download', card);
    if (link.href) URL.revokeObjectURL(link.href);
    card.remove();
  }
  entries.length = 0;
  summarise();
  $('#files').focus();
});

showView();
