"use strict";
// The board's page: one snapshot when the socket opens, then a message per
// change. Colours and status words come from the board (the program's own
// tables); the page only lays them out.
(function () {
  const SUMMARY = [
    ["alarm", "Alarm", "alarm"], ["fault", "Fault", "fault"], ["warning", "Warning", "warning"],
    ["commLost", "Communication lost", "commLost"], ["unknown", "Unknown", "unknown"],
    ["unacked", "Unacknowledged", "alarm"],
  ];
  const board = { detectors: new Map(), conditions: new Map(), events: [], palette: {}, summary: {},
                  lines: [], allowAcks: false, offsetMs: 0, gateway: "unknown" };
  const $ = (id) => document.getElementById(id);
  const el = (tag, attrs, ...children) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === "class") e.className = v; else if (k.startsWith("data-")) e.setAttribute(k, v); else e[k] = v;
    }
    for (const c of children) e.append(c instanceof Node ? c : document.createTextNode(c == null ? "" : String(c)));
    return e;
  };
  const paint = (e, look) => { if (look) { e.style.background = look.bg; e.style.color = look.fg; } };
  const dkey = (d) => d.line + "/" + d.address;
  const ckey = (c) => c.line + "/" + c.address + "/" + c["class"];
  const now = () => Date.now() + board.offsetMs;

  function duration(ms) {
    let s = Math.max(0, Math.round(ms / 1000));
    if (s < 60) return s + " s";
    const m = Math.floor(s / 60); s %= 60;
    if (m < 60) return m + " min " + s + " s";
    const h = Math.floor(m / 60);
    if (h < 48) return h + " h " + (m % 60) + " min";
    return Math.floor(h / 24) + " d " + (h % 24) + " h";
  }
  // The age of the last good reply: a detector that answers is polled
  // round and round; one that is silent answered last before silentSince.
  function ageText(d) {
    if (d.silentSince) return "over " + duration(now() - Date.parse(d.silentSince)) + " ago";
    if (d["class"] === "unknown") return "—";
    return d.link === "good" ? "answering" : "—";
  }

  function renderSummary() {
    const nav = $("summary");
    nav.replaceChildren();
    for (const [key, label, look] of SUMMARY) {
      const n = board.summary[key] || 0;
      const e = el("span", { class: "count" + (n ? "" : " zero"), "data-class": key }, label + " ", el("b", {}, n));
      if (n) paint(e, board.palette[look]);
      nav.append(e);
    }
  }

  function detectorRow(d) {
    const status = el("td", { class: "status", "data-label": "Status" },
                      (d.status ? d.status + " " : "") + (d.description || ""));
    paint(status, d.look);
    return el("tr", { "data-key": dkey(d), "data-class": d["class"] },
              el("td", { "data-label": "Address" }, d.address),
              el("td", { "data-label": "Model" }, d.model || "—"),
              el("td", { "data-label": "Serial" }, d.serial || "—"),
              status,
              el("td", { "data-label": "Link" }, d.link),
              el("td", { class: "age", "data-label": "Last good reply" }, ageText(d)));
  }

  function lineTable(line) {
    const body = el("tbody", {});
    const rows = [...board.detectors.values()].filter((d) => d.line === line).sort((a, b) => a.address - b.address);
    for (const d of rows) body.append(detectorRow(d));
    const head = el("thead", {}, el("tr", {}, ...["Address", "Model", "Serial", "Status", "Link", "Last good reply"].map((h) => el("th", {}, h))));
    return el("section", { class: "line", "data-line": line },
              el("h2", {}, "Line " + line + " ", el("span", { class: "quiet" }, "(" + rows.length + " detectors)")),
              el("table", {}, head, body));
  }

  function renderLines() {
    const lines = new Set(board.lines);
    for (const d of board.detectors.values()) lines.add(d.line);
    $("lines").replaceChildren(...[...lines].sort().map(lineTable));
  }

  function updateDetector(d) {
    const known = board.detectors.has(dkey(d));
    board.detectors.set(dkey(d), d);
    const row = document.querySelector('tr[data-key="' + CSS.escape(dkey(d)) + '"]');
    if (known && row) row.replaceWith(detectorRow(d)); else renderLines();
  }

  function send(request) {
    const op = $("operator").value.trim();
    if (!op) { $("reply").textContent = "Enter your name as the operator first."; $("operator").focus(); return; }
    request.user = op;
    if (board.socket && board.socket.readyState === WebSocket.OPEN) board.socket.send(JSON.stringify(request));
  }

  function conditionItem(c) {
    const d = board.detectors.get(c.line + "/" + c.address);
    const li = el("li", { "data-key": ckey(c), "data-state": c.state, class: c.stale ? "stale" : "" },
                  el("span", { class: "state" }, c.state),
                  el("b", {}, c["class"]),
                  el("span", {}, "Line " + c.line + " · " + c.address + (d && d.model ? " · " + d.model : "")),
                  el("span", { class: "quiet" }, c.activeSince ? "since " + new Date(c.activeSince).toLocaleTimeString() : ""),
                  el("span", { class: "quiet" }, c.ackedBy ? "acknowledged by " + c.ackedBy : ""),
                  el("span", { class: "quiet" }, c.shelvedUntil ? "shelved until " + new Date(c.shelvedUntil).toLocaleTimeString() : ""));
    const look = board.palette[c["class"] === "communication" ? "commLost" : c["class"]];
    if (look) li.style.borderLeftColor = look.bg === "#ffffff" ? "#808080" : look.bg;
    if (board.allowAcks && !c.stale) {
      const base = { line: c.line, address: c.address, "class": c["class"] };
      const comment = el("input", { class: "comment", placeholder: "comment", maxLength: 200 });
      li.append(comment);
      if (c.state === "unacked" || c.state === "rtn-unacked")
        li.append(el("button", { class: "ack", onclick: () => send({ t: "ack", ...base, comment: comment.value }) }, "Acknowledge"));
      if (c.state === "shelved") {
        li.append(el("button", { class: "unshelve", onclick: () => send({ t: "unshelve", ...base, comment: comment.value }) }, "Unshelve"));
      } else {
        const minutes = el("select", { class: "minutes" }, ...[15, 60, 480, 1440].map((m) => el("option", { value: m }, m < 60 ? m + " min" : m / 60 + " h")));
        li.append(minutes, el("button", { class: "shelve", onclick: () => send({ t: "shelve", ...base, minutes: Number(minutes.value), comment: comment.value }) }, "Shelve"));
      }
    }
    return li;
  }

  function renderConditions() {
    const shown = [...board.conditions.values()].filter((c) => c.state !== "normal")
      .sort((a, b) => (b.severity || 0) - (a.severity || 0) || String(a.activeSince).localeCompare(String(b.activeSince)));
    $("conditions").replaceChildren(...shown.map(conditionItem));
    $("no-conditions").hidden = shown.length > 0;
  }

  function eventItem(e) {
    const code = el("span", { class: "code" }, e.kind === "identity" ? "ID" : e.status);
    paint(code, e.look);
    const what = e.kind === "identity" ? "now " + (e.model || "?") + " " + (e.serial || "?") + ", was " + (e.previousModel || "?") + " " + (e.previousSerial || "?")
                                       : (e.description || "") + (e.previous ? " (was " + e.previous + ")" : "");
    return el("li", { "data-key": e.line + "/" + e.address },
              el("span", { class: "quiet" }, new Date(e.time).toLocaleTimeString() + " "), code,
              " " + e.line + "/" + e.address + " " + what);
  }

  function renderEvents() {
    $("events").replaceChildren(...board.events.slice().reverse().map(eventItem));
  }

  function renderHeader() {
    $("site").textContent = board.site || "";
    const g = $("gateway");
    g.textContent = "gateway " + board.gateway;
    g.className = board.gateway === "online" ? "link-up" : "link-down";
  }

  function apply(m) {
    switch (m.t) {
      case "snapshot":
        board.site = m.site; board.allowAcks = m.allowAcks; board.palette = m.palette; board.lines = m.lines;
        board.gateway = m.gateway; board.offsetMs = Date.parse(m.now) - Date.now();
        board.detectors = new Map(m.detectors.map((d) => [dkey(d), d]));
        board.conditions = new Map(m.conditions.map((c) => [ckey(c), c]));
        board.events = m.events; board.summary = m.summary;
        $("operator-bar").hidden = !board.allowAcks;
        renderHeader(); renderSummary(); renderLines(); renderConditions(); renderEvents();
        break;
      case "detector":
        board.summary = m.summary; updateDetector(m.detector); renderSummary();
        break;
      case "condition":
        board.summary = m.summary;
        if (m.condition.removed) board.conditions.delete(ckey(m.condition)); else board.conditions.set(ckey(m.condition), m.condition);
        renderSummary(); renderConditions();
        break;
      case "event":
        board.events.push(m.event);
        if (board.events.length > 50) board.events.shift();
        $("events").prepend(eventItem(m.event));
        while ($("events").children.length > 50) $("events").lastChild.remove();
        break;
      case "broker":
        $("link").textContent = m.connected ? "live" : "broker lost";
        break;
      case "reply":
        $("reply").textContent = m.ok ? "Sent." : m.text;
        break;
    }
    document.body.dataset.updated = String(Date.now());
  }

  async function connect() {
    try {
      const r = await fetch(new URL("session", location.origin + location.pathname), { cache: "no-store", credentials: "same-origin" });
      if (!r.ok) throw new Error("session " + r.status);
      const { token } = await r.json();
      const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/live?token=" + token);
      board.socket = ws;
      ws.onopen = () => { $("link").textContent = "live"; $("link").className = "link-up"; };
      ws.onmessage = (ev) => apply(JSON.parse(ev.data));
      ws.onclose = () => { $("link").textContent = "reconnecting…"; $("link").className = "link-down"; setTimeout(connect, 2000); };
    } catch (e) {
      $("link").textContent = "cannot reach the board"; $("link").className = "link-down";
      setTimeout(connect, 3000);
    }
  }

  const op = $("operator");
  op.value = localStorage.getItem("flamedesk.operator") || "";
  op.addEventListener("change", () => localStorage.setItem("flamedesk.operator", op.value.trim()));
  setInterval(() => {
    for (const cell of document.querySelectorAll("tr[data-key] td.age")) {
      const d = board.detectors.get(cell.parentElement.dataset.key);
      if (d) cell.textContent = ageText(d);
    }
  }, 1000);
  connect();
})();
