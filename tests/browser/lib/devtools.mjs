// Drives the Performance panel of the DevTools that ship inside Chromium, as
// a person would: opens the panel, loads a trace through its own "Load
// trace" button and file chooser, and reads back what the panel made of it
// from the panel's own model (the frontend's modules are ES modules that the
// page can import again: the same instances the panel uses).
import { waitFor } from './browser.mjs';

// Chromium's bundled frontend, not the npm package's unbuilt sources.
export const devtoolsUrl = 'devtools://devtools/bundled/devtools_app.html?panel=timeline';
const timelineModule = 'devtools://devtools/bundled/panels/timeline/timeline.js';

// The frontend loads its own files from devtools://devtools/bundled/; a
// guarded page lets only those through besides 127.0.0.1.
export const devtoolsScheme = 'devtools://devtools/bundled/';

// Opens the panel and loads tracePath through the "Load trace" button;
// resolves once the panel has parsed it and shows it.
export async function loadTrace(page, guard, tracePath) {
  await page.goto(devtoolsUrl, { waitUntil: 'load' });
  const button = await waitFor(guard, 'the Performance panel\'s "Load trace" button',
    page.waitForSelector('pierce/[jslog*="timeline.load-from-file"]', { timeout: 0 }));
  const [chooser] = await waitFor(guard, 'the panel\'s file chooser',
    Promise.all([page.waitForFileChooser({ timeout: 0 }), button.click()]));
  await chooser.accept([tracePath]);
  await waitFor(guard, 'the Performance panel to parse the trace', page.waitForFunction(async (module) => {
    const { TimelinePanel } = await import(module);
    try {
      TimelinePanel.TimelinePanel.instance().getParsedTraceForLayoutTests();
      return true;
    } catch {
      return false;
    }
  }, { polling: 200, timeout: 0 }, timelineModule), 60000);
}

// What the panel parsed and what its main flame chart draws, as plain data:
//   bounds: { min, max } in microseconds, as the panel's time axis spans it;
//   processes: [{ pid, name, threads: [{ tid, name }] }];
//   flows: [[{ name, ph, ts, pid, tid }, ...]], the events each flow links;
//   groups: [{ name, nesting }], the tracks in the order drawn;
//   entries: [{ title, ph }], every entry of the flame chart.
export async function panelModel(page) {
  return page.evaluate(async (module) => {
    const { TimelinePanel } = await import(module);
    const panel = TimelinePanel.TimelinePanel.instance();
    const data = panel.getParsedTraceForLayoutTests();
    const provider = panel.flameChart.getMainDataProvider();
    const timeline = provider.timelineData();
    const names = data.Meta.processNames;
    const entries = [];
    for (let i = 0; i < timeline.entryLevels.length; i++) {
      entries.push({ title: provider.entryTitle(i), ph: provider.eventByIndex(i)?.ph ?? null });
    }
    return {
      bounds: { min: data.Meta.traceBounds.min, max: data.Meta.traceBounds.max },
      processes: [...data.Renderer.processes.entries()].map(([pid, p]) => ({
        pid,
        name: names.get(pid)?.args?.name ?? null,
        threads: [...p.threads.entries()].map(([tid, t]) => ({ tid, name: t.name ?? null })),
      })),
      flows: data.Flows.flows.map((f) => f.map((e) => ({ name: e.name, ph: e.ph, ts: e.ts, pid: e.pid, tid: e.tid }))),
      groups: timeline.groups.map((g) => ({ name: g.name, nesting: g.style.nestingLevel })),
      entries,
    };
  }, timelineModule);
}

// Expands every track of the main flame chart, hides the panel's sidebar
// and closes the shortcuts it shows on first use, so that a screenshot
// shows the tracks' contents.
export async function showAllTracks(page) {
  await page.evaluate(async (module) => {
    const { TimelinePanel } = await import(module);
    const chart = TimelinePanel.TimelinePanel.instance().flameChart.getMainFlameChart();
    chart.bulkExpandGroups(chart.timelineData().groups.map((_, i) => i));
  }, timelineModule);
  for (const selector of ['>>> button[aria-label="Hide sidebar"]',
    '>>> devtools-shortcut-dialog >>> button[aria-label="Close"]']) {
    for (const button of await page.$$(selector)) {
      if (await button.isVisible()) await button.evaluate((b) => b.click());
    }
  }
}

// Shows the time from one ts to another (microseconds), with a margin; the
// panel shows a millisecond at least.
export async function showWindow(page, from, to) {
  await page.evaluate(async (bounds, trace, from, to) => {
    const { TraceBounds } = await import(bounds);
    const { Helpers } = await import(trace);
    const middle = (from + to) / 2;
    const half = Math.max((to - from) * 0.6, 600);
    TraceBounds.BoundsManager.instance().setTimelineVisibleWindow(
      Helpers.Timing.traceWindowFromMicroSeconds(middle - half, middle + half));
  }, 'devtools://devtools/bundled/services/trace_bounds/trace_bounds.js',
  'devtools://devtools/bundled/models/trace/trace.js', from, to);
}

// Selects the flame chart's entry for an event of the file ({ name, ts,
// pid, tid }), as a click on it does, and resolves to the number of arrows
// the chart then draws between it and the entries linked to it, or -1 when
// no entry is that event.
export async function selectEntry(page, event) {
  const arrows = await page.evaluate(async (module, want) => {
    const { TimelinePanel } = await import(module);
    const view = TimelinePanel.TimelinePanel.instance().flameChart;
    const provider = view.getMainDataProvider();
    const timeline = provider.timelineData();
    for (let i = 0; i < timeline.entryLevels.length; i++) {
      const e = provider.eventByIndex(i);
      if (e?.name !== want.name || e.ts !== want.ts || e.pid !== want.pid || e.tid !== want.tid) continue;
      await view.setSelectionAndReveal({ event: e });
      return provider.timelineData().initiatorsData.length;
    }
    return -1;
  }, timelineModule, { name: event.name, ts: event.ts, pid: event.pid, tid: event.tid });
  // The details pane and the arrows draw on the next frames.
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  return arrows;
}

// Finds text on the page, shadow roots included (the panel's details pane
// lives in them), and scrolls it into view; resolves to whether it is there.
export async function revealText(page, text) {
  return page.evaluate((text) => {
    const find = (root) => {
      for (const el of root.querySelectorAll('*')) {
        if (el.shadowRoot) {
          const inside = find(el.shadowRoot);
          if (inside) return inside;
        }
        for (const node of el.childNodes) {
          if (node.nodeType === Node.TEXT_NODE && node.textContent.includes(text)) return el;
        }
      }
      return null;
    };
    const el = find(document);
    el?.scrollIntoView({ block: 'center' });
    return el !== null;
  }, text);
}
