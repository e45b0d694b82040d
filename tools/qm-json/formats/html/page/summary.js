// The summary of one trace: its figures, sessions, what did not decode,
// library messages and the occurrences of each event.

function summary(trace, index) {
  const box = el('div', { class: 'trace-summary', 'data-trace': index });
  box.append(el('h3', {}, traceName(index)));
  if (trace.fault) box.append(el('p', { class: 'fault', 'data-figure': 'fault' }, `The trace ends in a fault: ${trace.fault}`));
  const sessions = trace.processes.filter((p) => p.session !== null && p.session !== undefined);
  const decoded = trace.occurrences - trace.without_data;
  box.append(el('table', { class: 'figures' },
    el('tr', {}, el('th', {}, 'Trace span'), figure('span_ns', trace.span_ns, duration(trace.span_ns))),
    el('tr', {}, el('th', {}, 'First timestamp (ns)'), figure('first_timestamp', trace.first_ns, bigInt(trace.first_ns))),
    el('tr', {}, el('th', {}, 'Last timestamp (ns)'), figure('last_timestamp', trace.last_ns, bigInt(trace.last_ns))),
    el('tr', {}, el('th', {}, 'Occurrences'), figure('occurrences', trace.occurrences)),
    el('tr', {}, el('th', {}, 'Decoded'), figure('decoded', decoded)),
    el('tr', {}, el('th', {}, 'Unknown or undecodable'), figure('without_data', trace.without_data)),
    el('tr', {}, el('th', {}, 'Sessions'), figure('sessions', sessions.length)),
    el('tr', {}, el('th', {}, 'Library messages'), figure('messages', trace.messages.count))));

  if (trace.occurrences === 0) box.append(missing('occurrences', 'This trace holds no occurrence.'));
  else if (decoded === 0) {
    box.append(missing('decoded', `No occurrence could be decoded: all ${int(trace.occurrences)} are unknown ` +
      'or undecodable (reasons below), so there are no sessions, plots, latencies or durations to show.'));
  }
  if (!trace.has_rules) {
    box.append(missing('timeline', 'No timeline description was loaded: there are no stages, sessions, ' +
      'slices or journeys to show.'));
  }
  if (trace.has_rules && trace.occurrences > 0 && decoded > 0 && sessions.length === 0) {
    box.append(missing('sessions', 'No receiver session in this trace: every occurrence belongs to the device.'));
  }

  box.append(el('h4', {}, 'Sessions'));
  const rows = trace.processes.map((p) => el('tr', { 'data-process': p.process },
    el('td', {}, processName(p)),
    el('td', {}, factsText(p) || '–'),
    figure('process_occurrences', p.occurrences),
    el('td', { class: 'num' }, p.occurrences ? seconds(p.first_us) : '–'),
    el('td', { class: 'num' }, p.occurrences ? seconds(p.last_us) : '–'),
    el('td', {}, p.plotted ? 'plotted' : 'summary only')));
  box.append(el('table', { 'data-table': 'sessions' },
    el('tr', {}, el('th', {}, 'Process'), el('th', {}, 'Facts'), el('th', { class: 'num' }, 'Occurrences'),
      el('th', { class: 'num' }, 'First seen'), el('th', { class: 'num' }, 'Last seen'), el('th', {}, '')),
    rows));
  if (trace.sessions_not_plotted > 0) {
    box.append(el('p', { class: 'note' }, `${int(trace.sessions_not_plotted)} sessions after the first ` +
      `${figures.plotted_sessions} are listed here but not plotted.`));
  }

  box.append(el('h4', {}, 'Unknown and undecodable occurrences'));
  if (trace.undecodable.length === 0) box.append(el('p', { class: 'note', 'data-undecodable': 'none' }, 'None: every occurrence decoded.'));
  else {
    box.append(el('table', { 'data-table': 'undecodable' },
      el('tr', {}, el('th', {}, 'Reason'), el('th', { class: 'num' }, 'Occurrences'), el('th', {}, 'Events')),
      trace.undecodable.map((u) => el('tr', { 'data-reason': u.reason },
        el('td', {}, u.reason), figure('reason_count', u.count),
        el('td', { class: 'mono' }, Object.entries(u.events).map(([n, c]) => `${n} ×${int(c)}`).join(', ') +
          (u.other ? `, ${int(u.other)} more` : ''))))));
  }

  box.append(el('h4', {}, 'Library messages'));
  if (trace.messages.count === 0) box.append(el('p', { class: 'note' }, 'None.'));
  else {
    const shown = trace.messages.shown;
    box.append(el('ul', { class: 'mono', 'data-table': 'messages' },
      shown.map((m) => el('li', {}, `${m.error ? 'error' : 'note'}: ${m.text}`))));
    if (trace.messages.count > shown.length) {
      box.append(el('p', { class: 'note' }, `${int(trace.messages.count - shown.length)} more not kept.`));
    }
  }

  box.append(el('details', {}, el('summary', {}, `Occurrences per event (${int(trace.events.length)} names)`),
    el('table', { 'data-table': 'events' },
      el('tr', {}, el('th', {}, 'Event'), el('th', { class: 'num' }, 'Occurrences'), el('th', { class: 'num' }, 'Without data'),
        el('th', { class: 'num' }, 'First timestamp'), el('th', { class: 'num' }, 'Last timestamp')),
      trace.events.map(([name, count, none, first, last]) => el('tr', { 'data-event': name },
        el('td', { class: 'mono' }, name), el('td', { class: 'num' }, int(count)), el('td', { class: 'num' }, int(none)),
        el('td', { class: 'num' }, bigInt(first)), el('td', { class: 'num' }, bigInt(last)))))));
  return box;
}
