// Draws the pipeline health report from the figures qm-json put in the page:
// the summary, each session's state strip, markers, counters and rates on one
// zoomable time axis, the journeys' stage latencies and the slices'
// durations. With two traces, their latencies and counters are overlaid.

function zoomTo(fromUs, toUs) {
  const pad = Math.max((toUs - fromUs) * 2, 500);
  const min = Math.max(0, (fromUs - pad) / 1e6);
  const max = Math.min(endS, (toUs + pad) / 1e6);
  api.highlight = { from: fromUs, to: toUs };
  if (api.timeCharts.length > 0) api.timeCharts[0].setScale('x', { min, max: Math.max(max, min + 1e-6) });
  for (const c of api.timeCharts) c.redraw(false, false);
}

function resetZoom() {
  api.highlight = null;
  if (api.timeCharts.length > 0) api.timeCharts[0].setScale('x', { min: 0, max: endS });
  windowText.textContent = `showing all ${endS.toFixed(6)} s`;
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
  root.append(el('div', { class: 'toolbar' },
    el('button', { type: 'button', id: 'reset-zoom', onclick: resetZoom }, 'Show everything'),
    windowText,
    el('span', { class: 'note' }, 'Time plots share one axis, in seconds since the trace started: drag across ' +
      'one to zoom them all, double-click to zoom out.')));
  root.append(el('p', { class: 'note', 'data-note': 'reduction' },
    `Dense series are reduced to at most ${int(figures.columns)} columns across the trace: each column keeps ` +
    'its first, smallest, largest and last sample, so the line drawn keeps every spike and dip; plots that ' +
    'were reduced say so. Latencies and durations are counted in log-spaced bins at most 1/32 of their value ' +
    'wide, so p50, p90 and p99 are within 1.6 %; counts, min and max are exact.'));

  root.append(el('h2', { id: 'summary' }, 'Summary'));
  root.append(el('div', { class: 'traces' }, traces.map((t, i) => summary(t, i))));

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
    zoomTo(Number(m[1]), Number(m[2]));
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
      for (const c of api.charts) {
        if (c.time) c.uplot.setSize({ width: chartWidth(c.box), height: c.uplot.height });
      }
    });
  });
  followHash();
}

build();
api.ready = true;
