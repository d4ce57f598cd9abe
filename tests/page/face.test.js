// The launcher's main face: the six call-out functions as the back end calls
// them (exact script texts), the buttons and the bridge.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, openPage, callsOf } = require('./helpers');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

async function withPage(options, body) {
  const opened = await openPage(browser, options);
  await body(opened.page, opened);
  assert.deepEqual(opened.errors, [], 'no script errors in the page');
}

test('init_launcher is called exactly once when the page is ready', async () => {
  await withPage({}, async (page) => {
    await page.waitForTimeout(300);
    assert.equal((await callsOf(page, 'init_launcher')).length, 1);
  });
});

test('a bridge that arrives late is waited for, then init_launcher runs once', async () => {
  await withPage({ bridgeDelayMs: 250 }, async (page) => {
    await page.waitForTimeout(300);
    assert.equal((await callsOf(page, 'init_launcher')).length, 1);
  });
});

test('the page loads nothing from the network and fits 960x620 without scrollbars', async () => {
  await withPage({}, async (page, { requests }) => {
    const outside = requests.filter((url) => !url.startsWith('file:') && !url.startsWith('data:'));
    assert.deepEqual(outside, []);
    const size = await page.evaluate(() => ({
      w: document.documentElement.scrollWidth, h: document.documentElement.scrollHeight,
    }));
    assert.deepEqual(size, { w: 960, h: 620 });
  });
});

test('each log kind gets its own style, and unknown or missing kinds read as info', async () => {
  await withPage({}, async (page) => {
    const lines = await page.evaluate(() => {
      for (const k of ['info', 'highlight', 'warn', 'error', 'success']) addLog('línea ' + k, k);
      addLog('sin tipo');
      addLog('tipo raro', 'x" onclick="y');
      return [...document.querySelectorAll('#log .log-line')].map((el) => ({
        kind: el.dataset.kind, cls: el.className, color: getComputedStyle(el).color,
      }));
    });
    assert.deepEqual(lines.map((l) => l.kind), ['info', 'highlight', 'warn', 'error', 'success', 'info', 'info']);
    assert.equal(lines[2].cls, 'log-line log-warn');
    assert.equal(new Set(lines.slice(0, 5).map((l) => l.color)).size, 5, 'five distinct colours');
    assert.equal(lines[6].color, lines[0].color);
  });
});

test('quotes, backslashes and a line break sent by the back end arrive intact', async () => {
  await withPage({}, async (page) => {
    // As the back end writes them: \ doubled, ' escaped, LF turned into a
    // blank for logs and into \n for the status line.
    await page.evaluate(String.raw`addLog('it\'s C:\\juego\\ a \\\' b fin', 'warn')`);
    await page.evaluate(String.raw`setStatus('No\\se \'pudo\'\nsegunda línea', 'error')`);
    const shown = await page.evaluate(() => ({
      log: document.querySelector('#log .log-line:last-child').textContent,
      status: document.getElementById('status-text').textContent,
    }));
    assert.equal(shown.log, "it's C:\\juego\\ a \\' b fin");
    assert.equal(shown.status, "No\\se 'pudo'\nsegunda línea");
  });
});

test('a status with a line break is shown on two lines, styled by kind', async () => {
  await withPage({}, async (page) => {
    await page.evaluate(String.raw`setStatus('Verificando archivos...', 'working')`);
    const one = await page.evaluate(() => document.getElementById('status-text').getBoundingClientRect().height);
    await page.evaluate(String.raw`setStatus('Error: primera\nsegunda', 'error')`);
    const two = await page.evaluate(() => {
      const el = document.getElementById('status-text');
      return { height: el.getBoundingClientRect().height, text: el.innerText,
               kind: document.getElementById('status').dataset.kind };
    });
    assert.equal(two.text, 'Error: primera\nsegunda');
    assert.ok(two.height > one * 1.6, `two lines tall (${two.height} vs ${one})`);
    assert.equal(two.kind, 'error');
    await page.evaluate(String.raw`setStatus('✓ Todos los archivos están al día', 'ok')`);
    assert.equal(await page.evaluate(() => document.getElementById('status').dataset.kind), 'ok');
  });
});

test('download progress, verification progress and hideProgress', async () => {
  await withPage({}, async (page) => {
    const read = async () => Object.assign({ visible: await page.isVisible('#progress') }, await page.evaluate(() => {
      const box = document.getElementById('progress');
      return {
        mode: box.dataset.mode,
        fill: document.getElementById('progress-fill').style.width,
        text: document.getElementById('progress-text').textContent,
        speed: document.getElementById('progress-speed').textContent,
        percent: document.getElementById('progress-percent').textContent,
      };
    }));
    assert.equal((await read()).visible, false, 'hidden at load');

    await page.evaluate("setProgress(45.5, '10/22 archivos  1.2 MB/s  ~5s', '')");
    assert.deepEqual(await read(), {
      visible: true, mode: 'download', fill: '45.5%', text: '10/22 archivos  1.2 MB/s  ~5s', speed: '', percent: '45.5%',
    });
    await page.evaluate("setProgress(100.0, 'Completado', '3 MB/s')");
    const done = await read();
    assert.equal(done.percent, '100.0%');
    assert.equal(done.speed, '3 MB/s');

    await page.evaluate('setVerifyProgress(1, 3, 33.3)');
    const verify = await read();
    assert.equal(verify.mode, 'verify');
    assert.match(verify.text, /1 \/ 3/);
    assert.equal(verify.percent, '33.3%');
    await page.evaluate('setVerifyProgress(0, 0, 0.0)');
    assert.equal((await read()).percent, '0.0%');

    await page.evaluate('hideProgress()');
    assert.equal((await read()).visible, false);
  });
});

test('setVersions shows the installed and the server version as text', async () => {
  await withPage({}, async (page) => {
    await page.evaluate("setVersions('1.23', '1.25')");
    assert.equal(await page.textContent('#version-local'), '1.23');
    assert.equal(await page.textContent('#version-server'), '1.25');
    await page.evaluate("setVersions('<i>0.00</i>', '')");
    assert.equal(await page.textContent('#version-local'), '<i>0.00</i>');
    assert.equal(await page.$$eval('.versions i', (els) => els.length), 0);
  });
});

test('markup in a log line is shown literally and creates no element', async () => {
  await withPage({}, async (page) => {
    const text = '<img src=x onerror="window.__pwned=1"><b>data/x.kvt</b>';
    await page.evaluate(`addLog('${text}', 'error')`);
    await page.waitForTimeout(50);
    const seen = await page.evaluate(() => ({
      text: document.querySelector('#log .log-line:last-child').textContent,
      elements: document.querySelectorAll('#log img, #log b').length,
      pwned: window.__pwned === 1,
    }));
    assert.deepEqual(seen, { text, elements: 0, pwned: false });
  });
});

test('an empty log text is kept as a spacer line', async () => {
  await withPage({}, async (page) => {
    await page.evaluate("addLog('antes', 'info'); addLog('', 'info'); addLog('después', 'success')");
    const lines = await page.$$eval('#log .log-line', (els) => els.map((el) => ({
      text: el.textContent, height: el.getBoundingClientRect().height,
    })));
    assert.deepEqual(lines.map((l) => l.text), ['antes', '', 'después']);
    assert.ok(lines[1].height > 0);
  });
});

test('the log keeps the last 500 lines and follows the newest', async () => {
  await withPage({}, async (page) => {
    await page.evaluate(() => { for (let i = 0; i < 620; i++) addLog('línea ' + i, 'info'); });
    await page.waitForFunction(() => {
      const log = document.getElementById('log');
      return log.scrollHeight - log.scrollTop - log.clientHeight < 2;
    });
    const log = await page.$$eval('#log .log-line', (els) => ({
      count: els.length, first: els[0].textContent, last: els[els.length - 1].textContent,
    }));
    assert.deepEqual(log, { count: 500, first: 'línea 120', last: 'línea 619' });
  });
});

test('a full log keeps following across frames, but not once the player scrolls up', async () => {
  await withPage({}, async (page) => {
    const nextFrame = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
    const distance = () => page.evaluate(() => {
      const log = document.getElementById('log');
      return log.scrollHeight - log.scrollTop - log.clientHeight;
    });
    await page.evaluate(() => { for (let i = 0; i < 520; i++) addLog('línea ' + i, 'info'); });
    for (let burst = 0; burst < 5; burst++) {
      await nextFrame();
      await page.evaluate((b) => { for (let i = 0; i < 10; i++) addLog(`ráfaga ${b}.${i}`, 'success'); }, burst);
    }
    await nextFrame();
    await nextFrame();
    assert.ok(await distance() < 2, 'still at the newest line');

    await page.evaluate(() => { document.getElementById('log').scrollTop = 0; });
    await nextFrame();
    await page.evaluate(() => addLog('nueva', 'info'));
    await nextFrame();
    await nextFrame();
    assert.equal(await page.evaluate(() => document.getElementById('log').scrollTop), 0);
  });
});

test('the play button is disabled at load and only the back end enables it', async () => {
  await withPage({}, async (page) => {
    assert.equal(await page.isDisabled('#btn-play'), true);
    await page.click('#btn-play', { force: true });
    assert.deepEqual(await callsOf(page, 'do_play'), []);

    await page.evaluate("document.getElementById('btn-play').disabled = false");
    await page.click('#btn-play');
    await page.waitForFunction(() => !document.getElementById('btn-play').classList.contains('is-starting'));
    assert.deepEqual(await callsOf(page, 'do_play'), [[]]);
    assert.equal(await page.isDisabled('#btn-play'), false, 'the page never disables it again');
  });
});

test('PLAY is off while an update or repair started here runs, and back as it was when the run fails', async () => {
  await withPage({ failures: { do_repair: 'El launcher no está disponible' } }, async (page) => {
    const play = () => page.isDisabled('#btn-play');
    const enablePlay = "document.getElementById('btn-play').disabled = false";
    // PLAY on before an update that fails: on again at its error.
    await page.evaluate(enablePlay);
    await page.click('#btn-update');
    assert.equal(await play(), true, 'off while the update runs');
    await page.evaluate(`setStatus('Descargando...', 'working')`);
    assert.equal(await play(), true, 'still off while it works');
    await page.click('#btn-play', { force: true });
    assert.deepEqual(await callsOf(page, 'do_play'), [], 'no game starts while its files are replaced');
    await page.evaluate(`setStatus('Error de conexión', 'error')`);
    assert.equal(await play(), false, 'back on after the failed run');
    // PLAY off before: it stays off after a failed run.
    await page.evaluate("document.getElementById('btn-play').disabled = true");
    await page.click('#btn-update');
    await page.evaluate(`setStatus('Actualizado con 2 error(es)', 'error')`);
    assert.equal(await play(), true, 'off as it was');
    // A successful run leaves PLAY to the back end, which enables it.
    await page.evaluate(enablePlay);
    await page.click('#btn-update');
    await page.evaluate(`setStatus('✓ Actualización completa', 'ok')`);
    assert.equal(await play(), true, 'the page does not enable it itself');
    await page.evaluate(enablePlay);
    await page.evaluate(`setStatus('Error: tarde', 'error')`);
    assert.equal(await play(), false, 'a later error is no end of that run');
    // A call the bridge refuses gives PLAY back at once.
    await page.click('#btn-repair');
    await page.locator('.toast-error').waitFor();
    assert.equal(await play(), false);
  });
});

test('the face buttons call their operations', async () => {
  await withPage({}, async (page) => {
    for (const [button, op] of [['#btn-update', 'do_update'], ['#btn-repair', 'do_repair'],
                                ['#btn-minimize', 'minimize_window'], ['#btn-close', 'close_window']]) {
      await page.click(button);
      await page.waitForFunction((name) => window.__calls.some((c) => c.op === name), op);
      assert.deepEqual(await callsOf(page, op), [[]], op);
    }
  });
});

test('a failed call shows the back end message to the player', async () => {
  await withPage({ failures: { do_update: 'Ya hay una actualización en curso' } }, async (page) => {
    await page.click('#btn-update');
    const toast = page.locator('.toast-error');
    await toast.waitFor();
    assert.equal(await toast.textContent(), 'Error: Ya hay una actualización en curso');
  });
});

test('the main face shows the current rendering mode', async () => {
  await withPage({}, async (page) => {
    await page.waitForFunction(() => document.getElementById('render-current').textContent === 'Compatible');
  });
});

test('launcherDragRegions covers the title bar but not its controls', async () => {
  await withPage({}, async (page) => {
    const result = await page.evaluate(() => {
      const rects = launcherDragRegions();
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const inside = (x, y) => rects.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
      const centre = (b) => [b.left + b.width / 2, b.top + b.height / 2];
      return {
        shapes: rects.every((r) => ['x', 'y', 'width', 'height'].every((k) => Number.isInteger(r[k]))),
        inWindow: rects.every((r) => r.x >= 0 && r.y >= 0 && r.x + r.width <= 960 && r.y + r.height <= 620),
        title: inside(300, 20),
        close: inside(...centre(box('btn-close'))),
        minimize: inside(...centre(box('btn-minimize'))),
        play: inside(...centre(box('btn-play'))),
      };
    });
    assert.deepEqual(result, { shapes: true, inWindow: true, title: true, close: false, minimize: false, play: false });
  });
});
