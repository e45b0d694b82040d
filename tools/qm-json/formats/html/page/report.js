// Draws the pipeline health report from the figures qm-json put in the page:
// the health headline, the summary, each session's state strip, markers,
// counters and rates on one zoomable time axis, the journeys' stage
// latencies and the slices' durations. With two traces, both start at the
// axis' zero and their latencies and counters are overlaid.

// The window around a part of the axis (µs), a little wider than it.
function zoomTo(fromUs, toUs, highlight) {
  const pad = Math.max((toUs - fromUs) * 2, 500);
  const min = Math.max(0, (fromUs - pad) / 1e6);
  const max = Math.min(endS, (toUs + pad) / 1e6);
  api.highlight = { from: fromUs, to: toUs, ...highlight };
  setWindow(min, Math.max(max, min + 1e-6));
  for (const c of api.timeCharts) c.redraw(false, false);
}

// With two traces of different lengths, both from their own start: the
// shorter one's span at first, so that it is not squeezed into a corner.
const shorterEndS = compare ? Math.max(1e-6, Math.min(...traces.map((t) => t.end_us)) / 1e6) : endS;

function showAll(max) {
  api.highlight = null;
  setWindow(0, max);
  for (const c of api.timeCharts) c.redraw(false, false);
}

function followHash() {
  const m = /^#t=([\d.]+),([\d.]+)$/.exec(location.hash);
  if (!m) return;
  zoomTo(Number(m[1]), Number(m[2]));
}

function build() {
  const title = compare ? `Pipeline health: ${traces.map((t, i) => traceName(i)).join(' and ')}`
    : `Pipeline health: ${traces[0] ? traces[0].label : ''}`;
  document.title = title;
  root.append(el('h1', {}, title));
  const buttons = [el('button', { type: 'button', id: 'reset-zoom', onclick: () => showAll(endS) }, 'Show everything')];
  if (compare && shorterEndS < endS) {
    buttons.push(el('button', { type: 'button', id: 'shorter-span', onclick: () => showAll(shorterEndS) },
      'Show the shorter trace\'s span'));
  }
  root.append(el('div', { class: 'toolbar' }, buttons, windowText,
    el('span', { class: 'note' }, `Time plots share one axis, from ${compare ? 'each' : 'the'} trace's first ` +
      'occurrence: drag across one to zoom them all, double-click to zoom out.')));

  healthSection(root);

  root.append(el('h2', { id: 'summary' }, 'Summary'));
  root.append(el('div', { class: 'traces' }, traces.map((t, i) => summary(t, i))));
  root.append(el('p', { class: 'note', 'data-note': 'reduction' },
    `Dense series are reduced to at most ${int(figures.columns)} columns across the trace: each column keeps ` +
    'its first, smallest, largest and last sample, so the line drawn keeps every spike and dip; plots that ' +
    'were reduced say so. A counter holds its value until the next sample or its session\'s last occurrence. ' +
    'Rates are counted over windows of at least 100 ms, about a hundredth of the part shown, each divided by ' +
    'the time it covers. Latencies and durations are counted in log-spaced bins at most 1/32 of their value ' +
    'wide, so p50, p90 and p99 are within 1.6 %; counts, min and max are exact.'));

  root.append(el('h2', { id: 'sessions' }, compare ? 'Sessions over time, overlaid' : 'Sessions over time'));
  if (compare) {
    compareSections(root);
  } else {
    const t = traces[0];
    const plotted = t.processes.filter((p) => p.plotted);
    if (plotted.length === 0) root.append(missing('plots', 'Nothing to plot: no occurrence was placed on the timeline.'));
    for (const p of plotted) root.append(sessionSection(t, p));
  }

  root.append(el('h2', { id: 'latency' }, 'Stage latency'));
  latencySection(root);
  root.append(el('h2', { id: 'durations' }, 'Durations'));
  durationsSection(root);

  root.addEventListener('click', (e) => {
    const a = e.target.closest('a.journey');
    if (!a) return;
    e.preventDefault();
    const m = /^#t=([\d.]+),([\d.]+)$/.exec(a.getAttribute('href'));
    history.replaceState(null, '', a.getAttribute('href'));
    zoomTo(Number(m[1]), Number(m[2]), {
      trace: Number(a.dataset.trace), process: Number(a.dataset.process), journey: a.dataset.kind,
      steps: JSON.parse(a.dataset.steps || '[]'),
    });
    for (const row of document.querySelectorAll('tr.highlight')) row.classList.remove('highlight');
    a.closest('tr').classList.add('highlight');
    const target = compare ? document.getElementById('sessions')
      : document.getElementById(`process-${a.dataset.process}`);
    target?.scrollIntoView({ block: 'start' });
  });
  window.addEventListener('hashchange', followHash);
  let resizing = 0;
  window.addEventListener('resize', () => {
    cancelAnimationFrame(resizing);
    resizing = requestAnimationFrame(() => {
      for (const c of api.timeCharts) c.setSize({ width: chartWidth(c.root.parentElement), height: c.height });
    });
  });
  if (compare && shorterEndS < endS) setWindow(0, shorterEndS);
  else api.zoom = { min: 0, max: endS };
  followHash();
}

build();
api.ready = true;
