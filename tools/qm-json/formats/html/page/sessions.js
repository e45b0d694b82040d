// Each session's state, markers, counters and rates over time, or with two
// traces each track of both in one chart. Counters that never changed are
// said in a line of text instead of a plot.

const fieldOf = (track) => track.slice(track.indexOf('.') + 1);
// A counter that held one value over time; one whose only value came at its
// session's last occurrence held it for no time, and is plotted as a dot.
const steady = (c, untilUs) => c.min !== undefined && c.min === c.max && c.t.length > 0 && c.t[0] < untilUs;

// The counter's axis: its unit as the field's name tells it, else the
// field's own name.
function counterAxis(series, largest) {
  const scale = unitScale(series.unit, largest);
  return { ...scale, label: scale.label || fieldOf(series.track) };
}

function counterChart(container, name, parts, extra) {
  // parts: [{ label, colour, series, until (µs), line }] from one trace or two.
  const largest = Math.max(...parts.map((p) => Math.max(Math.abs(p.series.min ?? 0), Math.abs(p.series.max ?? 0))));
  const axis = counterAxis(parts[0].series, largest);
  let taken = [];
  const windowed = (min, max) => {
    const data = joined(parts.map((p) => heldRows(p.series, p.until / 1e6, min, max)));
    taken = parts.map((_, i) => data[2 + 2 * i]);
    return [data[0], ...parts.map((_, i) => data[1 + 2 * i])];
  };
  // Dots at the samples while they are few in view, and always at one that
  // holds for no time (its session's last occurrence): no line shows it.
  const dots = (u, si) => {
    const flags = taken[si - 1] || [];
    const ys = u.data[si];
    const [i0, i1] = u.series[0].idxs || [0, ys.length - 1];
    const shown = [];
    let lastValue = -1;
    for (let i = 0; i < ys.length; i++) if (ys[i] !== null && ys[i] !== undefined) lastValue = i;
    for (let i = Math.max(0, i0); i <= i1; i++) if (flags[i] === 1) shown.push(i);
    if (shown.length <= 40) return shown;
    return flags[lastValue] === 1 ? [lastValue] : null;
  };
  const note = parts.map((p) => (parts.length > 1 ? `${p.label}: ` : '') + reductionNote(p.series, 'samples')).join('; ');
  const value = (u, v) => `${compact(v * axis.factor)} ${axis.label}`;
  const u = mountChart(container, {
    kind: 'counter', name, title: name, note, time: true, windowed,
    extra: { ...extra, unit: axis.label },
    options: {
      series: [{ label: 's' }, ...parts.map((p) => ({
        label: p.label, stroke: p.colour, width: 1.25, paths: stepped, spanGaps: true, value,
        points: { show: false, filter: dots, size: 6, fill: p.colour, stroke: p.colour }, ...p.line,
      }))],
      scales: { y: { range: padded } },
      axes: [{}, { label: axis.label, labelSize: 16, values: (u, splits) => splits.map((v) => compact(v * axis.factor)) }],
    },
  });
  u.root.closest('.chart').dataset.counter = name;
  u.root.closest('.chart').dataset.samples = parts.reduce((n, p) => n + p.series.samples, 0);
  return u;
}

// Counters that held one value from their first sample on, in one line.
function steadyLine(container, prefix, counters) {
  if (counters.length === 0) return;
  container.append(el('p', { class: 'steady note' }, 'Held one value from their first sample on: ',
    counters.map((c, i) => {
      const axis = counterAxis(c, c.min);
      return el('span', { 'data-counter': `${prefix}${c.track}`, 'data-samples': c.samples },
        i > 0 ? '; ' : '', el('code', {}, c.track), ` ${compact(c.min * axis.factor)} ${axis.label}`,
        ` since ${seconds(c.t[0])}, ${int(c.samples)} samples`);
    })));
}

function rateChart(container, name, parts, extra) {
  // parts: [{ label, colour, series, first, last (µs of its session), line }]
  let entry = null;
  const totals = parts.map((p) => (parts.length > 1 ? `${p.label}: ` : '') + `${int(p.series.total)} in all`).join('; ');
  const windowed = (min, max) => {
    const made = parts.map((p) => rateRows(p.series, p.first / 1e6, p.last / 1e6, min, max));
    if (entry) entry.note.textContent = rateNote(totals, made[0].window);
    return joined(made.map((m) => m.rows));
  };
  const u = mountChart(container, {
    kind: 'rate', name, title: `${name} per second`, note: '', time: true, windowed, extra,
    options: {
      series: [{ label: 's' }, ...parts.map((p) => ({
        label: p.label, stroke: p.colour, width: 1.25, paths: stepped, spanGaps: false, points: { show: false },
        fill: `${p.colour}33`, value: (v, y) => `${compact(y)} per second`, ...p.line,
      }))],
      scales: { y: { range: (v, min, max) => [0, max > 0 ? max * 1.1 : 1] } },
      axes: [{}, { label: 'per second', labelSize: 16 }],
    },
  });
  entry = api.charts[api.charts.length - 1];
  entry.note.textContent = rateNote(totals, rateWindow(parts[0].series.column_us / 1e6, endS));
  entry.unit = 'per second';
  return u;
}

function rateNote(totals, windowS) {
  return `${totals}; per second over ${duration(windowS * 1e9)} windows, each divided by the time it covers`;
}

function markerRows(trace, p, label) {
  return (p.markers || []).map((m) => ({
    label: label ? `${label} ${m.kind}` : m.kind,
    kind: m.kind,
    colour: markerColours[trace.marker_kinds.indexOf(m.kind) % markerColours.length],
    t: m.t, n: m.n, count: m.count, events: m.events, column_us: m.column_us,
  }));
}

function markerNote(rows) {
  return rows.map((r) => `${r.label} ${int(r.count)} (${Object.entries(r.events).map(([e, c]) => `${e} ${int(c)}`).join(', ')})`)
    .join('; ');
}

function sessionSection(trace, p) {
  const label = processName(p);
  const box = el('div', { class: 'session', id: `process-${p.process}`, 'data-process': p.process });
  const facts = factsText(p);
  box.append(el('h3', {}, label, facts ? ` (${facts})` : ''));
  const where = { trace: 0, process: p.process };
  if (p.states && p.states.segments.length > 0) stateStrip(box, trace, p, label);
  const rows = markerRows(trace, p);
  if (rows.length > 0) markerChart(box, label, rows, `${label}: markers`, markerNote(rows), where);
  if (p.counters.length === 0 && p.rates.length === 0) {
    box.append(missing(`counters:${p.process}`, `No counter samples or rates in ${label}.`));
  }
  for (const c of p.counters.filter((x) => !steady(x, p.last_us))) {
    counterChart(box, `${label} ${c.track}`, [{ label: c.track, colour: palette[0], series: c, until: p.last_us }],
      { ...where, stage: c.track.split('.')[0] });
  }
  for (const r of p.rates) {
    rateChart(box, `${label} ${r.rate}`, [{ label: r.rate, colour: palette[2], series: r, first: p.first_us, last: p.last_us }], where);
  }
  timeAxis(box);
  steadyLine(box, `${label} `, p.counters.filter((x) => steady(x, p.last_us)));
  return box;
}

// Compare: the same track of every session of both traces in one chart,
// both traces from their own start.
function compareSections(container) {
  const counters = new Map();
  const rates = new Map();
  traces.forEach((trace, ti) => {
    let shade = 0;
    for (const p of trace.processes.filter((q) => q.plotted)) {
      const colour = traceColours[ti][shade++ % traceColours[ti].length];
      const label = `${letters[ti]} ${processName(p)}`;
      for (const c of p.counters) {
        if (!counters.has(c.track)) counters.set(c.track, []);
        counters.get(c.track).push({ label, colour, series: c, until: p.last_us, line: traceLine(ti) });
      }
      for (const r of p.rates) {
        if (!rates.has(r.rate)) rates.set(r.rate, []);
        rates.get(r.rate).push({ label, colour, series: r, first: p.first_us, last: p.last_us, line: traceLine(ti) });
      }
    }
  });
  const states = el('div', { class: 'session' }, el('h3', {}, 'States and markers'));
  container.append(states);
  traces.forEach((trace, ti) => {
    for (const p of trace.processes.filter((q) => q.plotted && q.states && q.states.segments.length > 0)) {
      stateStrip(states, trace, p, `${letters[ti]} ${processName(p)}`, ti);
    }
  });
  const rows = traces.flatMap((trace, ti) => {
    const merged = new Map();
    for (const p of trace.processes.filter((q) => q.plotted)) {
      for (const r of markerRows(trace, p, letters[ti])) {
        const m = merged.get(r.kind) || { ...r, t: [], n: [], count: 0, events: {} };
        m.t.push(...r.t);
        m.count += r.count;
        for (const [e, c] of Object.entries(r.events)) m.events[e] = (m.events[e] || 0) + c;
        merged.set(r.kind, m);
      }
    }
    return [...merged.values()];
  });
  if (rows.length > 0) markerChart(states, 'compare', rows, 'Markers', markerNote(rows));
  timeAxis(states);

  const counterBox = el('div', { class: 'session' }, el('h3', {}, 'Counters'));
  container.append(counterBox);
  if (counters.size === 0) counterBox.append(missing('counters', 'No counter samples in either trace.'));
  const unchanged = [];
  let plottedCounters = 0;
  for (const [track, parts] of counters) {
    if (parts.every((q) => steady(q.series, q.until)) && new Set(parts.map((q) => q.series.min)).size === 1) {
      unchanged.push(...parts.map((q) => ({ ...q.series, track: `${q.label} ${track}` })));
    } else {
      counterChart(counterBox, track, parts, {});
      plottedCounters += 1;
    }
  }
  if (plottedCounters > 0) timeAxis(counterBox);
  steadyLine(counterBox, '', unchanged);

  const rateBox = el('div', { class: 'session' }, el('h3', {}, 'Rates'));
  container.append(rateBox);
  if (rates.size === 0) rateBox.append(missing('rates', 'No rates in either trace.'));
  for (const [rate, parts] of rates) rateChart(rateBox, rate, parts, {});
  if (rates.size > 0) timeAxis(rateBox);
}
