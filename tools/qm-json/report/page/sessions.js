// Each session's counters and rates over time, or with two traces each
// track of both in one chart.

// A counter holds its last value until its session's last occurrence.
function held(series, untilUs) {
  const n = series.t.length;
  if (n === 0 || !(untilUs > series.t[n - 1])) return [series.t, series.v];
  return [[...series.t, untilUs], [...series.v, series.v[n - 1]]];
}

function counterChart(container, name, parts) {
  // parts: [{ label, colour, series, until }] from one trace or two.
  const data = parts.length === 1
    ? framed(...held(parts[0].series, parts[0].until))
    : uPlot.join(parts.map((p) => framed(...held(p.series, p.until))));
  const note = parts.map((p) => (parts.length > 1 ? `${p.label}: ` : '') + reductionNote(p.series, 'samples')).join('; ');
  return mountChart(container, {
    kind: 'counter', name, title: name, note, time: true, data,
    options: {
      series: [{ label: 's' }, ...parts.map((p) => lineSeries(p.label, p.colour, p.line))],
      scales: { y: { range: padded } },
    },
  });
}

// A rate's points start their columns: the last column needs its end too.
function columns(series) {
  const n = series.t.length;
  if (n === 0) return [series.t, series.v];
  return [[...series.t, Math.min(endUs, series.t[n - 1] + series.column_us)], [...series.v, series.v[n - 1]]];
}

function rateChart(container, name, parts) {
  const data = parts.length === 1
    ? framed(...columns(parts[0].series))
    : uPlot.join(parts.map((p) => framed(...columns(p.series))));
  const note = parts.map((p) => (parts.length > 1 ? `${p.label}: ` : '') +
    `${int(p.series.total)} in all, per second over ${duration(p.series.column_us * 1e3)} columns`).join('; ');
  return mountChart(container, {
    kind: 'rate', name, title: `${name} per second`, note, time: true, data,
    options: {
      series: [{ label: 's' }, ...parts.map((p) => lineSeries(p.label, p.colour, { fill: `${p.colour}33`, ...p.line }))],
      scales: { y: { range: (u, min, max) => [0, max > 0 ? max * 1.1 : 1] } },
    },
  });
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
  if (p.states && p.states.segments.length > 0) stateStrip(box, trace, p, label);
  const rows = markerRows(trace, p);
  if (rows.length > 0) markerChart(box, label, rows, `${label}: markers`, markerNote(rows));
  if (p.counters.length === 0 && p.rates.length === 0) {
    box.append(missing(`counters:${p.process}`, `No counter samples or rates in ${label}.`));
  }
  for (const c of p.counters) {
    counterChart(box, `${label} ${c.track}`, [{ label: c.track, colour: palette[0], series: c, until: p.last_us }]);
  }
  for (const r of p.rates) rateChart(box, `${label} ${r.rate}`, [{ label: r.rate, colour: palette[2], series: r }]);
  return box;
}

// Compare: the same track of every session of both traces in one chart.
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
        rates.get(r.rate).push({ label, colour, series: r, line: traceLine(ti) });
      }
    }
  });
  container.append(el('h3', {}, 'States'));
  traces.forEach((trace, ti) => {
    for (const p of trace.processes.filter((q) => q.plotted && q.states && q.states.segments.length > 0)) {
      stateStrip(container, trace, p, `${letters[ti]} ${processName(p)}`);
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
  if (rows.length > 0) markerChart(container, 'compare', rows, 'Markers', markerNote(rows));
  container.append(el('h3', {}, 'Counters'));
  if (counters.size === 0) container.append(missing('counters', 'No counter samples in either trace.'));
  for (const [track, parts] of counters) counterChart(container, track, parts);
  container.append(el('h3', {}, 'Rates'));
  if (rates.size === 0) container.append(missing('rates', 'No rates in either trace.'));
  for (const [rate, parts] of rates) rateChart(container, rate, parts);
}
