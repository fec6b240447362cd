// The reference client of the stream benchmark: what a trader's Node.js bot does with the
// exchange's combined stream, written the usual way (`ws` + JSON.parse). It keeps the same state
// as our client: the tickers of every streamed symbol in a map, the one-minute klines (the chart
// symbol's candle list, the newest closed minute of every symbol), and the chart symbol's order
// book from a REST snapshot plus depth diffs applied in sequence, capped at 5000 levels a side.
//
// usage: node stream_client.js HOST:PORT CA_FILE CHART_SYMBOL WATCH,LIST WARMUP_S WINDOW_S
// Prints one JSON line: messages read in the window and the process's CPU seconds over it.
'use strict';
const https = require('https');
const fs = require('fs');
const WebSocket = require('ws');

const [endpoint, caFile, chart, watchText, warmupText, windowText] = process.argv.slice(2);
const ca = fs.readFileSync(caFile);
const watch = watchText.split(',').filter((s) => s.length > 0);
const chartLower = chart.toLowerCase();
const maxLevels = 5000;

const tickers = new Map();       // symbol -> { price, changePct }
const lastClosed = new Map();    // symbol -> open time of the newest closed minute
const candles = [];              // the chart symbol's one-minute candles
let live = null;
const bids = new Map();          // price -> quantity
const asks = new Map();
let lastUpdateId = 0;
let pending = [];                // diffs read before the snapshot
let snapshotLoading = false;
let messages = 0;

function capSide(side, highestFirst) {
  if (side.size <= maxLevels) return;
  const prices = [...side.keys()].sort((a, b) => (highestFirst ? b - a : a - b));
  for (let i = maxLevels; i < prices.length; ++i) side.delete(prices[i]);
}

function applyLevels(side, rows) {
  for (const [p, q] of rows) {
    const price = parseFloat(p);
    const qty = parseFloat(q);
    if (!Number.isFinite(price) || !Number.isFinite(qty)) return false;
    if (qty !== 0) side.set(price, qty);
    else side.delete(price);
  }
  return true;
}

function applyDiff(d) {
  if (d.u <= lastUpdateId) return;
  if (d.U > lastUpdateId + 1) {  // a gap: the book needs a new snapshot
    loadSnapshot();
    return;
  }
  applyLevels(bids, d.b);
  applyLevels(asks, d.a);
  capSide(bids, true);
  capSide(asks, false);
  lastUpdateId = d.u;
}

function loadSnapshot() {
  if (snapshotLoading) return;
  snapshotLoading = true;
  lastUpdateId = 0;
  https.get(`https://${endpoint}/api/v3/depth?symbol=${chart}&limit=1000`, { ca }, (res) => {
    let body = '';
    res.setEncoding('utf8');
    res.on('data', (chunk) => (body += chunk));
    res.on('end', () => {
      const snap = JSON.parse(body);
      bids.clear();
      asks.clear();
      applyLevels(bids, snap.bids);
      applyLevels(asks, snap.asks);
      lastUpdateId = snap.lastUpdateId;
      snapshotLoading = false;
      const waiting = pending;
      pending = [];
      for (const d of waiting) applyDiff(d);
    });
  }).on('error', (e) => {
    console.error(e.message);
    process.exit(1);
  });
}

function onKline(d) {
  const k = d.k;
  const c = {
    time: k.t, open: parseFloat(k.o), high: parseFloat(k.h), low: parseFloat(k.l),
    close: parseFloat(k.c), volume: parseFloat(k.v),
  };
  if (![c.open, c.high, c.low, c.close, c.volume].every(Number.isFinite)) return;
  if (k.x) lastClosed.set(d.s, Math.max(lastClosed.get(d.s) || 0, k.t));
  if (d.s !== chart) return;
  live = k.x ? null : c;
  const last = candles.length ? candles[candles.length - 1] : null;
  if (k.x) {
    if (!last || last.time < c.time) candles.push(c);
    else if (last.time === c.time) candles[candles.length - 1] = c;
  } else if (last && last.time === c.time) {
    candles[candles.length - 1] = c;
  }
}

function onTicker(d) {
  const price = Math.fround(parseFloat(d.c));
  const changePct = Math.fround(parseFloat(d.P));
  if (!Number.isFinite(price) || !Number.isFinite(changePct)) return;
  tickers.set(d.s, { price, changePct });
  if (d.s === chart && live) {
    live.close = price;
    live.high = Math.max(live.high, price);
    live.low = Math.min(live.low, price);
  }
}

function onMessage(text) {
  ++messages;
  const m = JSON.parse(text);
  const name = m.stream;
  const d = m.data;
  if (typeof name !== 'string' || d === undefined) return;
  if (name.includes('@kline_')) onKline(d);
  else if (name.includes('@ticker')) onTicker(d);
  else if (name.includes('@depth')) {
    if (lastUpdateId === 0) pending.push(d);
    else applyDiff(d);
  }
}

let streams = `${chartLower}@kline_1m/${chartLower}@ticker/${chartLower}@depth@100ms`;
for (const s of watch) {
  const l = s.toLowerCase();
  if (l !== chartLower) streams += `/${l}@ticker/${l}@kline_1m`;
}
const ws = new WebSocket(`wss://${endpoint}/stream?streams=${streams}`, { ca, perMessageDeflate: false });
ws.on('message', (data) => onMessage(data.toString()));
ws.on('error', (e) => {
  console.error(e.message);
  process.exit(1);
});
ws.on('open', () => {
  loadSnapshot();
  setTimeout(() => {
    const m0 = messages;
    const cpu0 = process.cpuUsage();
    const t0 = process.hrtime.bigint();
    setTimeout(() => {
      const cpu = process.cpuUsage(cpu0);
      const wall = Number(process.hrtime.bigint() - t0) / 1e9;
      const result = {
        messages: messages - m0,
        cpu_seconds: (cpu.user + cpu.system) / 1e6,
        wall_seconds: wall,
        book_levels: bids.size + asks.size,
        tickers: tickers.size,
      };
      process.stdout.write(JSON.stringify(result) + '\n');
      ws.terminate();
      process.exit(0);
    }, Number(windowText) * 1000);
  }, Number(warmupText) * 1000);
});
