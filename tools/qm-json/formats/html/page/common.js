// The figures qm-json wrote into the page, the state every part shares,
// colours and small helpers. The page's script files run in this order,
// inside one function: common, windows, time_charts, health, summary,
// sessions, distributions, report.

const figures = JSON.parse(document.getElementById('qm-figures').textContent);
const traces = figures.traces;
const compare = traces.length > 1;
const root = document.getElementById('report');
// For a person's console and for the tests: every chart, and which share
// the time axis.
const api = (window.qmReport = { figures, charts: [], timeCharts: [], ready: false, zoom: null });

const palette = ['#1f77b4', '#e6550d', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2', '#17becf'];
const traceColours = [['#1565c0', '#42a5f5', '#0d47a1', '#64b5f6'], ['#e65100', '#ffa726', '#bf360c', '#ffb74d']];
const stateColours = ['#f2c14e', '#43a047', '#7e57c2', '#29b6f6', '#fb8c00', '#8d6e63', '#e91e63', '#00897b'];
const markerColours = ['#d32f2f', '#1976d2', '#f57c00', '#7b1fa2', '#00897b', '#c2185b'];
const letters = ['A', 'B'];

// Small helpers.

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children.flat(Infinity)) {
    if (c === null || c === undefined || c === false) continue;
    e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return e;
}

const int = (n) => Number(n).toLocaleString('en-US');
const bigInt = (text) => String(text).replace(/\B(?=(\d{3})+(?!\d))/g, ',');

function duration(ns) {
  const v = Number(ns);
  if (!isFinite(v)) return '–';
  const a = Math.abs(v);
  if (a < 1e3) return `${v.toFixed(0)} ns`;
  if (a < 1e6) return `${(v / 1e3).toPrecision(3)} µs`;
  if (a < 1e9) return `${(v / 1e6).toPrecision(3)} ms`;
  return `${(v / 1e9).toPrecision(4)} s`;
}
const seconds = (us) => `${(us / 1e6).toFixed(6).replace(/\.?0+$/, '')} s`;

const compactFormat = new Intl.NumberFormat('en-US', { notation: 'compact', maximumSignificantDigits: 3 });
const compact = (v) => (v === null || v === undefined ? '' : compactFormat.format(v));

// How values of a unit (as the field's name tells it) read on an axis: the
// factor to multiply them by and the unit they then read in. Times and
// sizes take the unit that suits their largest value.
function unitScale(unit, largest) {
  const nsPer = { nanoseconds: 1, microseconds: 1e3, milliseconds: 1e6 }[unit];
  const a = Math.abs(largest || 0);
  if (nsPer) {
    const ns = a * nsPer;
    const [per, label] = ns >= 1e9 ? [1e9, 's'] : ns >= 1e6 ? [1e6, 'ms'] : ns >= 1e3 ? [1e3, 'µs'] : [1, 'ns'];
    return { factor: nsPer / per, label };
  }
  if (unit === 'bytes') {
    const [per, label] = a >= 1e6 ? [1e6, 'MB'] : a >= 1e4 ? [1e3, 'kB'] : [1, 'bytes'];
    return { factor: 1 / per, label };
  }
  if (unit === 'percent') return { factor: 1, label: '%' };
  return { factor: 1, label: unit || '' };
}

// A figure the tests read back: its value in data-value, shown as text.
function figure(name, value, text) {
  return el('td', { class: 'num', 'data-figure': name, 'data-value': value }, text ?? int(value));
}

function missing(key, text) {
  return el('p', { class: 'missing', 'data-missing': key }, text);
}

function traceName(i) {
  return compare ? `${letters[i]}: ${traces[i].label}` : traces[i].label;
}

function processName(p) {
  if (p.session === null || p.session === undefined) return p.process === 0 ? 'device' : 'further sessions';
  return `session ${p.session}`;
}

function factsText(p) {
  const facts = Object.entries(p.facts || {});
  return facts.map(([k, v]) => `${k} ${v}`).join(', ');
}

const endUs = Math.max(1, ...traces.map((t) => t.end_us));
const endS = endUs / 1e6;
