// The settings dialog: filled by get_spec_data, saved by save_spec, and the
// rendering-mode selector inside it.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, callsOf, SPEC_DATA, RENDERING } = require('./helpers');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

async function withDialog(options, body) {
  const opened = await openPage(browser, options);
  const { page } = opened;
  await page.click('#btn-settings');
  await page.waitForSelector('#settings:not([hidden])');
  await page.waitForSelector('#settings-loading', { state: 'hidden' });
  await body(page);
  assert.deepEqual(opened.errors, [], 'no script errors in the page');
}

function readDialog(page) {
  return page.evaluate(() => {
    const checked = (name) => {
      const input = document.querySelector(`input[name="${name}"]:checked`);
      return input ? input.value : null;
    };
    const text = (id) => document.getElementById(id).textContent;
    return {
      hw: [text('hw-ram'), text('hw-cpu'), text('hw-screen'), text('hw-gpu')],
      recommended: text('preset-recommended'),
      current: text('preset-current'),
      preset: checked('preset'),
      resolution: document.getElementById('opt-resolution').value,
      depth: checked('depth'),
      options: ['shadow', 'terrain', 'texture', 'model', 'camera', 'fx', 'object'].map((k) => checked('opt-' + k)),
      mode: checked('render-mode'),
      recommendedMode: [...document.querySelectorAll('.mode')]
          .filter((card) => card.querySelector('.badge-rec')).map((card) => card.dataset.mode),
      gpus: text('render-gpus'),
      dedicated: text('render-dedicated'),
      wrapper: text('render-wrapper'),
    };
  });
}

async function saveAndWait(page) {
  await page.click('#settings-save');
  await page.waitForFunction(() => {
    const kind = document.getElementById('settings-message').dataset.kind;
    return kind === 'ok' || kind === 'error';
  });
  return page.evaluate(() => document.getElementById('settings-message').textContent);
}

test('the dialog is filled from the get_spec_data record', async () => {
  await withDialog({}, async (page) => {
    assert.deepEqual(await readDialog(page), {
      hw: ['16 GB', 'Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz · 8 hilos', '1920 × 1080', 'NVIDIA GeForce GTX 1060 6GB'],
      recommended: 'Alto',
      current: 'Alto',
      preset: 'HIGH',
      resolution: '1280x720',
      depth: '16 bit',
      options: ['Realtime', 'Alto', 'Bajo', 'Medio', 'Lejos', 'Cerca', 'Medio'],
      mode: 'COMPATIBLE',
      recommendedMode: ['NATIVE'],
      gpus: 'NVIDIA GeForce GTX 1060 6GB · Intel(R) UHD Graphics 630',
      dedicated: 'Sí',
      wrapper: 'Disponible',
    });
  });
});

test('saving sends the chosen labels, numbers and preset name', async () => {
  await withDialog({}, async (page) => {
    await page.selectOption('#opt-resolution', '1920x1080');
    await page.check('input[name="depth"][value="32 bit"]');
    await page.check('input[name="preset"][value="MEDIUM"]');   // fills every option with Medio
    await page.check('input[name="opt-shadow"][value="Ninguna"]');
    await page.check('input[name="opt-texture"][value="Alto"]');
    await page.check('input[name="opt-object"][value="Lejos"]');
    assert.equal(await saveAndWait(page), '✓ Configuración guardada');
    assert.deepEqual(await callsOf(page, 'save_spec'), [[{
      screenwidth: 1920, screenheight: 1080, depth: '32 bit', shadow: 'Ninguna', terrain: 'Medio',
      texture: 'Alto', model: 'Medio', camera: 'Medio', fx: 'Medio', object: 'Lejos', preset: 'MEDIUM',
    }]]);
    assert.ok(await page.isVisible('#settings-message'));
  });
});

test('an empty settings record shows the defaults and the current preset', async () => {
  const data = Object.assign({}, SPEC_DATA, { settings: {}, recommended: 'LOW', current_preset: 'LOW' });
  await withDialog({ results: { get_spec_data: data } }, async (page) => {
    const shown = await readDialog(page);
    assert.equal(shown.resolution, '1024x768');
    assert.equal(shown.depth, '32 bit');
    assert.equal(shown.preset, 'LOW');
    assert.deepEqual(shown.options, ['Ninguna', 'Bajo', 'Bajo', 'Bajo', 'Cerca', 'Cerca', 'Cerca']);
    await saveAndWait(page);
    assert.deepEqual(await callsOf(page, 'save_spec'), [[{
      screenwidth: 1024, screenheight: 768, depth: '32 bit', shadow: 'Ninguna', terrain: 'Bajo',
      texture: 'Bajo', model: 'Bajo', camera: 'Cerca', fx: 'Cerca', object: 'Cerca', preset: 'LOW',
    }]]);
  });
});

test('a stored resolution outside the common list is offered and kept', async () => {
  const data = Object.assign({}, SPEC_DATA, { settings: Object.assign({}, SPEC_DATA.settings, { screenwidth: 1000, screenheight: 700 }) });
  await withDialog({ results: { get_spec_data: data } }, async (page) => {
    assert.equal((await readDialog(page)).resolution, '1000x700');
    await saveAndWait(page);
    const [[sent]] = await callsOf(page, 'save_spec');
    assert.deepEqual([sent.screenwidth, sent.screenheight], [1000, 700]);
  });
});

test('a failed save shows the back end message in the dialog', async () => {
  await withDialog({ failures: { save_spec: 'No se pudo escribir KVSpec.cfg' } }, async (page) => {
    assert.equal(await saveAndWait(page), 'Error: No se pudo escribir KVSpec.cfg');
    assert.equal(await page.isHidden('#settings'), false, 'the dialog stays open');
  });
});

test('choosing a rendering mode calls set_rendering_mode and updates the face', async () => {
  await withDialog({}, async (page) => {
    await page.check('input[name="render-mode"][value="ULTRA"]');
    await page.waitForFunction(() => window.__calls.some((c) => c.op === 'set_rendering_mode'));
    assert.deepEqual(await callsOf(page, 'set_rendering_mode'), [['ULTRA']]);
    await page.waitForFunction(() => document.getElementById('render-current').textContent === 'Ultra');
  });
});

test('a refused rendering mode goes back to the previous choice and shows the message', async () => {
  await withDialog({ failures: { set_rendering_mode: 'Disco lleno' } }, async (page) => {
    await page.click('input[name="render-mode"][value="NATIVE"]');
    await page.waitForFunction(() => document.getElementById('settings-message').dataset.kind === 'error');
    assert.equal(await page.textContent('#settings-message'), 'Error: Disco lleno');
    assert.equal((await readDialog(page)).mode, 'COMPATIBLE');
  });
});

test('without the wrapper the wrapper modes are marked and the facts say so', async () => {
  const rendering = Object.assign({}, RENDERING, { dgvoodoo_available: false, gpus: [], has_dedicated: false });
  const data = Object.assign({}, SPEC_DATA, { rendering });
  await withDialog({ results: { get_spec_data: data } }, async (page) => {
    const shown = await readDialog(page);
    assert.deepEqual([shown.gpus, shown.dedicated, shown.wrapper], ['Ninguno detectado', 'No', 'No encontrado']);
    const marked = await page.$$eval('.mode', (cards) => cards
        .filter((card) => card.querySelector('.badge-warn')).map((card) => card.dataset.mode));
    assert.deepEqual(marked, ['COMPATIBLE', 'ULTRA']);
  });
});

test('a failed get_spec_data shows its message and leaves a usable dialog', async () => {
  await withDialog({ failures: { get_spec_data: 'Sin acceso al hardware' } }, async (page) => {
    assert.equal(await page.textContent('#settings-message'), 'Error: Sin acceso al hardware');
    assert.equal((await readDialog(page)).resolution, '1024x768');
    assert.equal(await page.isEnabled('#settings-save'), true);
  });
});

test('the rendering chip opens the dialog and Escape closes it', async () => {
  const opened = await openPage(browser);
  const { page } = opened;
  await page.click('#btn-render');
  await page.waitForSelector('#settings:not([hidden])');
  await page.waitForSelector('#settings-loading', { state: 'hidden' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('#settings', { state: 'hidden' });
  assert.deepEqual(opened.errors, []);
});
