// The launcher's face. The back end writes into it by evaluating calls such as
// addLog('…', 'info') in the global scope, so the six call-out functions and
// launcherDragRegions stay plain global functions. Every text that comes from
// the back end (file names come from the patch server) is set as textContent,
// never parsed as markup.
'use strict';

var MAX_LOG_LINES = 500;
var LOG_KINDS = ['info', 'highlight', 'warn', 'error', 'success'];
var STATUS_KINDS = ['ok', 'working', 'error'];

var RENDER_MODES = [
  { mode: 'NATIVE', name: 'Nativo', desc: 'Direct3D del sistema, sin capas extra', wrapper: false },
  { mode: 'COMPATIBLE', name: 'Compatible (dgVoodoo2)', desc: 'Máxima compatibilidad con gráficos integrados', wrapper: true },
  { mode: 'ULTRA', name: 'Ultra (dgVoodoo2 + 8x AA)', desc: 'Bordes suavizados; requiere una GPU potente', wrapper: true },
];
var PRESETS = [
  { name: 'LOW', label: 'Bajo' },
  { name: 'MEDIUM', label: 'Medio' },
  { name: 'HIGH', label: 'Alto' },
];
var SHADOW_LABELS = ['Ninguna', 'Medio', 'Realtime'];
var LEVEL_LABELS = ['Bajo', 'Medio', 'Alto'];
var RANGE_LABELS = ['Cerca', 'Medio', 'Lejos'];
// The seven quality options in the order the dialog shows them; index 0, 1, 2
// of each label list is what the LOW, MEDIUM and HIGH presets choose.
var OPTION_FIELDS = [
  { key: 'shadow', label: 'Sombras', labels: SHADOW_LABELS },
  { key: 'terrain', label: 'Terreno', labels: LEVEL_LABELS },
  { key: 'texture', label: 'Texturas', labels: LEVEL_LABELS },
  { key: 'model', label: 'Modelos', labels: LEVEL_LABELS },
  { key: 'camera', label: 'Cámara', labels: RANGE_LABELS },
  { key: 'fx', label: 'Efectos', labels: RANGE_LABELS },
  { key: 'object', label: 'Objetos', labels: RANGE_LABELS },
];
var DEPTHS = ['32 bit', '16 bit'];
var RESOLUTIONS = [
  [800, 600], [1024, 768], [1152, 864], [1280, 720], [1280, 800], [1280, 960], [1280, 1024],
  [1360, 768], [1366, 768], [1440, 900], [1600, 900], [1600, 1200], [1680, 1050],
  [1920, 1080], [1920, 1200], [2560, 1080], [2560, 1440], [3440, 1440], [3840, 2160],
];
var DEFAULT_RESOLUTION = [1024, 768];

function $(id) { return document.getElementById(id); }

function pick(value, allowed, fallback) {
  return allowed.indexOf(value) >= 0 ? value : fallback;
}

function asText(value) {
  return value === undefined || value === null ? '' : String(value);
}

function percentOf(value) {
  var n = Number(value);
  if (!isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

// Call-outs from the back end.

var logStick = true;      // follow new lines unless the player scrolled up
var logScrollQueued = false;

function scrollLogSoon() {
  if (logScrollQueued) return;
  logScrollQueued = true;
  // One scroll per frame: download workers can send hundreds of lines a second.
  requestAnimationFrame(function () {
    logScrollQueued = false;
    var log = $('log');
    if (logStick) log.scrollTop = log.scrollHeight;
  });
}

function addLog(text, kind) {
  var log = $('log');
  if (!log) return;
  var line = document.createElement('div');
  var k = pick(kind, LOG_KINDS, 'info');
  line.className = 'log-line log-' + k;
  line.setAttribute('data-kind', k);
  line.textContent = asText(text);
  // Whether to follow is judged once per frame, before the frame's first new
  // line, after the previous frame's scroll to the bottom.
  if (!logScrollQueued) logStick = log.scrollHeight - log.scrollTop - log.clientHeight < 24;
  log.appendChild(line);
  while (log.childElementCount > MAX_LOG_LINES) log.removeChild(log.firstElementChild);
  scrollLogSoon();
}

function setStatus(text, kind) {
  var status = $('status');
  if (!status) return;
  var shown = pick(kind, STATUS_KINDS, 'ok');
  status.setAttribute('data-kind', shown);
  $('status-text').textContent = asText(text);
  // Every end of a run sets a status of its own: a failed one gives PLAY
  // back as it was, a successful one leaves it to the back end.
  if (shown === 'error') endRun(true);
  else if (shown === 'ok') endRun(false);
}

function showProgress(mode, percent, text, speed) {
  var p = percentOf(percent);
  var box = $('progress');
  box.setAttribute('data-mode', mode);
  box.classList.remove('is-hidden');
  $('progress-fill').style.width = p + '%';
  $('progress-text').textContent = text;
  $('progress-speed').textContent = speed;
  $('progress-percent').textContent = p.toFixed(1) + '%';
}

function setProgress(percent, text, speed) {
  showProgress('download', percent, asText(text), asText(speed));
}

function hideProgress() {
  $('progress').classList.add('is-hidden');
}

function setVerifyProgress(current, total, percent) {
  var text = 'Verificando archivos  ' + asText(current) + ' / ' + asText(total);
  showProgress('verify', percent, text, '');
}

function setVersions(local, server) {
  $('version-local').textContent = asText(local) || '—';
  $('version-server').textContent = asText(server) || '—';
}

// The rectangles (CSS px) by which the frameless window is dragged: every
// [data-drag-region] element minus the controls inside it.
function launcherDragRegions() {
  var regions = [];
  var areas = document.querySelectorAll('[data-drag-region]');
  for (var i = 0; i < areas.length; i++) {
    var rects = [boxOf(areas[i])];
    var holes = areas[i].querySelectorAll('button, a, input, select, textarea, [data-no-drag]');
    for (var j = 0; j < holes.length; j++) {
      var hole = boxOf(holes[j]);
      var next = [];
      for (var r = 0; r < rects.length; r++) next = next.concat(subtractRect(rects[r], hole));
      rects = next;
    }
    regions = regions.concat(rects);
  }
  return regions.filter(function (r) { return r.width > 0 && r.height > 0; });
}

function boxOf(el) {
  var b = el.getBoundingClientRect();
  var x = Math.round(b.left), y = Math.round(b.top);
  return { x: x, y: y, width: Math.round(b.right) - x, height: Math.round(b.bottom) - y };
}

// a minus b as up to four rectangles: the bands above and below b, then the
// pieces left and right of b between them.
function subtractRect(a, b) {
  var ax2 = a.x + a.width, ay2 = a.y + a.height, bx2 = b.x + b.width, by2 = b.y + b.height;
  if (b.width <= 0 || b.height <= 0 || b.x >= ax2 || bx2 <= a.x || b.y >= ay2 || by2 <= a.y) return [a];
  var out = [];
  var top = Math.max(a.y, b.y), bottom = Math.min(ay2, by2);
  if (b.y > a.y) out.push({ x: a.x, y: a.y, width: a.width, height: b.y - a.y });
  if (by2 < ay2) out.push({ x: a.x, y: by2, width: a.width, height: ay2 - by2 });
  if (b.x > a.x) out.push({ x: a.x, y: top, width: b.x - a.x, height: bottom - top });
  if (bx2 < ax2) out.push({ x: bx2, y: top, width: ax2 - bx2, height: bottom - top });
  return out;
}

// Calls into the back end.

function messageOf(err) {
  if (err && typeof err.message === 'string' && err.message) return err.message;
  return asText(err) || 'Fallo desconocido';
}

// Runs one operation; a failure is shown to the player and the Promise then
// resolves with undefined, or rejects when quiet (the caller shows it).
function call(operation, args, quiet) {
  var result;
  try {
    if (!window.launcher || typeof window.launcher[operation] !== 'function') {
      throw new Error('El launcher no está disponible');
    }
    result = Promise.resolve(window.launcher[operation].apply(window.launcher, args || []));
  } catch (err) {
    result = Promise.reject(err);
  }
  return result.catch(function (err) {
    var message = messageOf(err);
    if (quiet) throw new Error(message);
    showError(message);
    return undefined;
  });
}

function showError(message) {
  toast('Error: ' + message, 'error');
}

function toast(text, kind) {
  var box = $('toasts');
  var item = document.createElement('div');
  item.className = 'toast toast-' + (kind || 'info');
  item.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  item.textContent = text;
  box.appendChild(item);
  while (box.childElementCount > 3) box.removeChild(box.firstElementChild);
  setTimeout(function () { item.classList.add('is-leaving'); }, 5200);
  setTimeout(function () { if (item.parentNode) item.parentNode.removeChild(item); }, 5600);
}

// Main face.

var playPending = false;
// PLAY as it was before an update or repair that this page started, while
// that run goes on (null otherwise): the game must not start while its files
// are being replaced.
var playBeforeRun = null;

function startRun(operation) {
  var play = $('btn-play');
  if (playBeforeRun === null) playBeforeRun = !play.disabled;
  play.disabled = true;
  call(operation, [], true).catch(function (err) {
    endRun(true);
    showError(err.message);
  });
}

function endRun(restore) {
  if (playBeforeRun === null) return;
  if (restore) $('btn-play').disabled = !playBeforeRun;
  playBeforeRun = null;
}

function onPlay() {
  // The back end alone enables the button again; a second press while the
  // start is under way is ignored instead of disabling it here.
  if (playPending || $('btn-play').disabled) return;
  playPending = true;
  $('btn-play').classList.add('is-starting');
  call('do_play').then(function () {
    playPending = false;
    $('btn-play').classList.remove('is-starting');
  });
}

function modeInfo(mode) {
  for (var i = 0; i < RENDER_MODES.length; i++) if (RENDER_MODES[i].mode === mode) return RENDER_MODES[i];
  return null;
}

function showCurrentMode(mode) {
  var info = modeInfo(mode);
  $('render-current').textContent = info ? info.name.split(' (')[0] : (asText(mode) || '—');
}

function refreshRenderingMode() {
  call('get_rendering_mode').then(function (record) {
    if (record && typeof record === 'object') showCurrentMode(record.current_mode);
  });
}

// Settings dialog.

var dialog = {
  open: false,
  loadSerial: 0,
  rendering: null,
  lastFocus: null,
};

function makeSeg(container, name, choices) {
  container.textContent = '';
  choices.forEach(function (choice) {
    var item = document.createElement('label');
    item.className = 'seg-item';
    var input = document.createElement('input');
    input.type = 'radio';
    input.name = name;
    input.value = choice.value;
    var face = document.createElement('span');
    face.className = 'seg-face';
    face.textContent = choice.text;
    item.appendChild(input);
    item.appendChild(face);
    container.appendChild(item);
  });
}

function segValue(name) {
  var checked = document.querySelector('input[name="' + name + '"]:checked');
  return checked ? checked.value : null;
}

function setSeg(name, value) {
  var inputs = document.querySelectorAll('input[name="' + name + '"]');
  for (var i = 0; i < inputs.length; i++) inputs[i].checked = inputs[i].value === value;
  if (name === 'render-mode') syncModeCards();
}

function syncModeCards() {
  var cards = $('render-modes').querySelectorAll('.mode');
  for (var i = 0; i < cards.length; i++) {
    cards[i].classList.toggle('is-checked', cards[i].querySelector('input').checked);
  }
}

function buildDialog() {
  makeSeg($('preset-choice'), 'preset', PRESETS.map(function (p) { return { value: p.name, text: p.label }; }));
  makeSeg($('depth-choice'), 'depth', DEPTHS.map(function (d) { return { value: d, text: d }; }));

  var options = $('options');
  OPTION_FIELDS.forEach(function (field) {
    var row = document.createElement('div');
    row.className = 'field-row';
    var label = document.createElement('span');
    label.className = 'field-label';
    label.textContent = field.label;
    var seg = document.createElement('div');
    seg.className = 'seg';
    seg.setAttribute('role', 'radiogroup');
    seg.setAttribute('aria-label', field.label);
    makeSeg(seg, 'opt-' + field.key, field.labels.map(function (l) { return { value: l, text: l }; }));
    row.appendChild(label);
    row.appendChild(seg);
    options.appendChild(row);
  });

  var modes = $('render-modes');
  RENDER_MODES.forEach(function (m) {
    var card = document.createElement('label');
    card.className = 'mode';
    card.setAttribute('data-mode', m.mode);
    var input = document.createElement('input');
    input.type = 'radio';
    input.name = 'render-mode';
    input.value = m.mode;
    var name = document.createElement('span');
    name.className = 'mode-name';
    name.textContent = m.name;
    var badges = document.createElement('span');
    badges.className = 'mode-badges';
    var desc = document.createElement('span');
    desc.className = 'mode-desc';
    desc.textContent = m.desc;
    card.appendChild(input);
    card.appendChild(name);
    card.appendChild(badges);
    card.appendChild(desc);
    modes.appendChild(card);
  });

  $('preset-choice').addEventListener('change', function () { applyPreset(segValue('preset')); });
  modes.addEventListener('change', function (ev) {
    syncModeCards();
    chooseRenderingMode(ev.target.value);
  });
  modes.addEventListener('focusin', function (ev) { ev.target.parentNode.classList.add('has-focus'); });
  modes.addEventListener('focusout', function (ev) { ev.target.parentNode.classList.remove('has-focus'); });
  $('settings-save').addEventListener('click', saveSettings);
  $('settings-cancel').addEventListener('click', closeSettings);
  $('settings-close').addEventListener('click', closeSettings);
}

function presetLabel(name) {
  for (var i = 0; i < PRESETS.length; i++) if (PRESETS[i].name === name) return PRESETS[i].label;
  return asText(name) || '—';
}

function presetIndex(name) {
  for (var i = 0; i < PRESETS.length; i++) if (PRESETS[i].name === name) return i;
  return 1;
}

function applyPreset(name) {
  var index = presetIndex(name);
  OPTION_FIELDS.forEach(function (field) { setSeg('opt-' + field.key, field.labels[index]); });
}

function fillResolution(width, height, screenW, screenH) {
  var select = $('opt-resolution');
  select.textContent = '';
  var list = RESOLUTIONS.slice();
  var known = function (w, h) { return list.some(function (r) { return r[0] === w && r[1] === h; }); };
  if (!known(width, height)) list.push([width, height]);
  if (screenW > 0 && screenH > 0 && !known(screenW, screenH)) list.push([screenW, screenH]);
  list.sort(function (a, b) { return a[0] - b[0] || a[1] - b[1]; });
  list.forEach(function (r) {
    var option = document.createElement('option');
    option.value = r[0] + 'x' + r[1];
    option.textContent = r[0] + ' × ' + r[1] + (r[0] === screenW && r[1] === screenH ? '  (pantalla)' : '');
    select.appendChild(option);
  });
  select.value = width + 'x' + height;
}

function wholeNumber(value, fallback) {
  var n = Number(value);
  return Number.isInteger(n) && n > 0 ? n : fallback;
}

function formatGb(value) {
  var n = Number(value);
  if (!isFinite(n) || n <= 0) return 'Desconocida';
  return String(Math.round(n * 10) / 10).replace('.', ',') + ' GB';
}

function fillSpec(data) {
  var hw = data && typeof data.hw === 'object' && data.hw ? data.hw : {};
  var settings = data && typeof data.settings === 'object' && data.settings ? data.settings : {};
  var recommended = data ? data.recommended : undefined;
  var current = data ? data.current_preset : undefined;

  $('hw-ram').textContent = formatGb(hw.ram_gb);
  var cpu = asText(hw.cpu_name);
  var cores = wholeNumber(hw.cpu_cores, 0);
  $('hw-cpu').textContent = (cpu && cpu !== 'Unknown' ? cpu : 'Desconocido') +
      (cores ? ' · ' + cores + (cores === 1 ? ' hilo' : ' hilos') : '');
  var sw = wholeNumber(hw.screen_w, 0), sh = wholeNumber(hw.screen_h, 0);
  $('hw-screen').textContent = sw && sh ? sw + ' × ' + sh : 'Desconocida';
  $('hw-gpu').textContent = asText(hw.gpu_name) || 'No detectada';
  $('hw-cpu').title = $('hw-cpu').textContent;
  $('hw-gpu').title = $('hw-gpu').textContent;
  $('preset-recommended').textContent = presetLabel(recommended);
  $('preset-current').textContent = presetLabel(current);

  var preset = pick(current, ['LOW', 'MEDIUM', 'HIGH'], pick(recommended, ['LOW', 'MEDIUM', 'HIGH'], 'MEDIUM'));
  setSeg('preset', preset);
  markRecommendedPreset(recommended);
  applyPreset(preset);  // the defaults for any option the record lacks
  OPTION_FIELDS.forEach(function (field) {
    if (field.labels.indexOf(settings[field.key]) >= 0) setSeg('opt-' + field.key, settings[field.key]);
  });
  setSeg('depth', pick(settings.depth, DEPTHS, '32 bit'));
  fillResolution(wholeNumber(settings.screenwidth, DEFAULT_RESOLUTION[0]),
                 wholeNumber(settings.screenheight, DEFAULT_RESOLUTION[1]), sw, sh);

  fillRendering(data && typeof data.rendering === 'object' ? data.rendering : null);
}

function markRecommendedPreset(recommended) {
  var items = $('preset-choice').querySelectorAll('input');
  for (var i = 0; i < items.length; i++) {
    items[i].parentNode.classList.toggle('is-recommended', items[i].value === recommended);
  }
}

function fillRendering(record) {
  dialog.rendering = record;
  var r = record || {};
  setSeg('render-mode', r.current_mode);
  var cards = $('render-modes').querySelectorAll('.mode');
  for (var i = 0; i < cards.length; i++) {
    var mode = cards[i].getAttribute('data-mode');
    var badges = cards[i].querySelector('.mode-badges');
    badges.textContent = '';
    if (mode === r.recommended_mode) addBadge(badges, 'Recomendado', 'badge-rec');
    if (modeInfo(mode).wrapper && r.dgvoodoo_available === false) addBadge(badges, 'Sin dgVoodoo2', 'badge-warn');
  }
  var gpus = Array.isArray(r.gpus) ? r.gpus.map(asText).filter(Boolean) : [];
  $('render-gpus').textContent = gpus.length ? gpus.join(' · ') : 'Ninguno detectado';
  $('render-gpus').title = gpus.join('\n');
  $('render-dedicated').textContent = r.has_dedicated === true ? 'Sí' : r.has_dedicated === false ? 'No' : '—';
  $('render-wrapper').textContent = r.dgvoodoo_available === true ? 'Disponible'
      : r.dgvoodoo_available === false ? 'No encontrado' : '—';
  $('render-wrapper').className = r.dgvoodoo_available === true ? 'is-good' : r.dgvoodoo_available === false ? 'is-bad' : '';
  if (record) showCurrentMode(r.current_mode);
}

function addBadge(parent, text, cls) {
  var badge = document.createElement('span');
  badge.className = 'badge ' + cls;
  badge.textContent = text;
  parent.appendChild(badge);
}

function chooseRenderingMode(mode) {
  var before = dialog.rendering ? dialog.rendering.current_mode : null;
  call('set_rendering_mode', [mode], true).then(function () {
    if (dialog.rendering) dialog.rendering.current_mode = mode;
    showCurrentMode(mode);
    var info = modeInfo(mode);
    settingsMessage('Modo de renderizado: ' + (info ? info.name : mode), 'ok');
  }, function (err) {
    setSeg('render-mode', before);
    settingsMessage('Error: ' + err.message, 'error');
  });
}

function settingsMessage(text, kind) {
  var box = $('settings-message');
  box.textContent = text;
  box.title = text;
  box.setAttribute('data-kind', kind || '');
}

function collectSettings() {
  var res = ($('opt-resolution').value || '').split('x');
  var record = {
    screenwidth: wholeNumber(res[0], DEFAULT_RESOLUTION[0]),
    screenheight: wholeNumber(res[1], DEFAULT_RESOLUTION[1]),
    depth: segValue('depth') || '32 bit',
  };
  OPTION_FIELDS.forEach(function (field) { record[field.key] = segValue('opt-' + field.key) || 'Medio'; });
  record.preset = segValue('preset') || 'MEDIUM';
  return record;
}

function saveSettings() {
  var button = $('settings-save');
  if (button.disabled) return;
  var record = collectSettings();
  button.disabled = true;
  settingsMessage('Guardando…', 'working');
  call('save_spec', [record], true).then(function () {
    settingsMessage('✓ Configuración guardada', 'ok');
    // The game's current preset follows the stored shadow option.
    var shadowPreset = ['LOW', 'MEDIUM', 'HIGH'][SHADOW_LABELS.indexOf(record.shadow)];
    if (shadowPreset) $('preset-current').textContent = presetLabel(shadowPreset);
  }, function (err) {
    settingsMessage('Error: ' + err.message, 'error');
  }).then(function () {
    button.disabled = false;
  });
}

function openSettings(focusRendering) {
  var modal = $('settings');
  if (!dialog.open) {
    dialog.open = true;
    dialog.lastFocus = document.activeElement;
    modal.hidden = false;
    setFaceInert(true);
  }
  settingsMessage('', '');
  var serial = ++dialog.loadSerial;
  $('settings-loading').hidden = false;
  $('settings-save').disabled = true;
  call('get_spec_data', [], true).then(function (data) {
    if (serial !== dialog.loadSerial) return;
    fillSpec(data || {});
  }, function (err) {
    if (serial !== dialog.loadSerial) return;
    fillSpec({});
    settingsMessage('Error: ' + err.message, 'error');
  }).then(function () {
    if (serial !== dialog.loadSerial) return;
    $('settings-loading').hidden = true;
    $('settings-save').disabled = false;
    var target = focusRendering ? document.querySelector('input[name="render-mode"]:checked') ||
        document.querySelector('input[name="render-mode"]') : $('settings-save');
    if (target && dialog.open) target.focus({ preventScroll: true });
  });
}

// The title bar stays live under the dialog: the window can still be moved,
// minimized or closed.
function setFaceInert(on) {
  var parts = document.querySelectorAll('.frame > :not(.titlebar)');
  for (var i = 0; i < parts.length; i++) {
    if (on) parts[i].setAttribute('inert', ''); else parts[i].removeAttribute('inert');
  }
}

function closeSettings() {
  if (!dialog.open) return;
  dialog.open = false;
  dialog.loadSerial++;
  $('settings').hidden = true;
  setFaceInert(false);
  if (dialog.lastFocus && dialog.lastFocus.focus) dialog.lastFocus.focus({ preventScroll: true });
}

// Start.

var started = false;

function start() {
  if (started) return;
  started = true;
  call('init_launcher');
  refreshRenderingMode();
}

// The window layer injects window.launcher before this script runs; if it is
// not there yet, wait for it rather than calling into nothing.
function whenBridgeReady(then) {
  var ready = function () { return window.launcher && typeof window.launcher.init_launcher === 'function'; };
  if (ready()) { then(); return; }
  var timer = setInterval(function () {
    if (ready()) { clearInterval(timer); then(); }
  }, 50);
  window.addEventListener('launcher-ready', function () {
    if (ready()) { clearInterval(timer); then(); }
  });
}

function wireFace() {
  $('btn-minimize').addEventListener('click', function () { call('minimize_window'); });
  $('btn-close').addEventListener('click', function () { call('close_window'); });
  $('btn-update').addEventListener('click', function () { startRun('do_update'); });
  $('btn-repair').addEventListener('click', function () { startRun('do_repair'); });
  $('btn-settings').addEventListener('click', function () { openSettings(false); });
  $('btn-render').addEventListener('click', function () { openSettings(true); });
  $('btn-play').addEventListener('click', onPlay);

  document.addEventListener('keydown', function (ev) {
    if (ev.key === 'Escape' && dialog.open) closeSettings();
  });
  // A file dropped on the page must not replace it.
  ['dragover', 'drop'].forEach(function (type) {
    document.addEventListener(type, function (ev) { ev.preventDefault(); });
  });
  buildDialog();
}

function onReady() {
  wireFace();
  whenBridgeReady(start);
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', onReady);
} else {
  onReady();
}
