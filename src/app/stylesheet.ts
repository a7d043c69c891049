// The one stylesheet of the front end, rendered by the session gate ahead of everything else.
// Views set class names only; the look (dark, compact, 14 px system font, thin lines) follows from here.

export const appStylesheet = `
:root {
  --bg: #14161a;
  --fg: #d9dde3;
  --mut: #8a919c;
  --line: #262a31;
  --acc: #6aa9ff;
  --warn: #e0a050;
  color-scheme: dark;
}
@media (prefers-color-scheme: light) {
  :root {
    --bg: #fafaf9;
    --fg: #1d2024;
    --mut: #6b7280;
    --line: #e3e5e8;
    --acc: #1d62d6;
    --warn: #8f5400;
    color-scheme: light;
  }
  /* On a highlighted row (background --line) the light greys and blue would fall below 4.5:1. */
  .agenda [role="button"]:hover,
  .agenda [role="button"]:focus,
  .results li:hover,
  .results li:focus-within {
    --mut: #5b616b;
    --acc: #1a58c0;
  }
}
*, *::before, *::after { box-sizing: border-box; }
body {
  margin: 0;
  background: var(--bg);
  color: var(--fg);
  font: 14px/1.4 system-ui, sans-serif;
}
time { color: var(--mut); display: inline-block; width: 64px; font-variant-numeric: tabular-nums; white-space: nowrap; }
/* Long names wrap inside their column instead of pushing the window sideways. */
main, .detail, .qa { overflow-wrap: anywhere; }
/* A title in its own writing direction still lines up with the column it stands in. */
[dir="auto"] { text-align: left; }
.sr-only {
  position: absolute;
  width: 1px;
  height: 1px;
  margin: -1px;
  padding: 0;
  overflow: hidden;
  clip-path: inset(50%);
  white-space: nowrap;
  border: 0;
}
/* A view's heading stays hidden until the focus lands on it; then it shows over the view's top. */
main { position: relative; }
main > h1.sr-only:focus-visible {
  top: 4px;
  left: 24px;
  width: auto;
  height: auto;
  margin: 0;
  padding: 2px 8px;
  overflow: visible;
  clip-path: none;
  z-index: 1;
  font-size: 12px;
  font-weight: normal;
  text-transform: uppercase;
  letter-spacing: 0.05em;
  color: var(--fg);
  background: var(--bg);
  border-radius: 4px;
}
:focus { outline: none; }
:focus-visible { outline: 2px solid var(--acc); outline-offset: -2px; }
main h2, .detail h3 {
  font-size: 12px;
  text-transform: uppercase;
  letter-spacing: 0.05em;
  color: var(--mut);
  margin: 16px 0 6px;
}
.detail h2 { font-size: 16px; text-transform: none; letter-spacing: normal; color: var(--fg); margin: 0; }
main h3 { font-size: 13px; font-weight: 600; color: var(--fg); margin: 16px 0 6px; }
.login h1 { font-size: 1.5em; margin: 0.83em 0; }

.app { display: grid; grid-template-columns: 200px minmax(0, 1fr) auto; height: 100vh; }
nav { border-right: 1px solid var(--line); padding: 12px; }
nav button {
  display: block;
  width: 100%;
  text-align: left;
  background: none;
  border: none;
  color: var(--fg);
  font: inherit;
  padding: 6px 8px;
  border-radius: 4px;
  cursor: pointer;
}
nav button[aria-current="page"] { background: var(--line); }
/* The bottom padding keeps the last line of a scrolled area clear of the status line. */
.app > main { overflow: auto; padding: 16px 24px 36px; }
.detail { width: 340px; border-left: 1px solid var(--line); padding: 16px 16px 36px; overflow: auto; position: relative; background: var(--bg); }
/*
 * The panel and the dialog boxes scroll with bars of their own beside the content: a system's
 * overlay bars would lie over the right end of their controls, the close button's among them.
 */
.detail::-webkit-scrollbar, .qa *::-webkit-scrollbar { width: 10px; }
.detail::-webkit-scrollbar-thumb, .qa *::-webkit-scrollbar-thumb { background: var(--line); border: 2px solid var(--bg); border-radius: 5px; }
/* Narrow windows: the panel lies over the agenda instead of squeezing it. */
@media (max-width: 959px) {
  .detail { position: fixed; top: 0; right: 0; bottom: 0; width: min(340px, calc(100vw - 200px)); z-index: 1; }
  /* The frame's lines above the view (and their buttons) stay readable left of the panel. */
  .app:has(> .detail) > main > p.warn,
  .app:has(> .detail) > main > .notice { margin-right: calc(min(340px, 100vw - 200px) - 24px); }
}
.status { position: fixed; right: 10px; bottom: 8px; color: var(--mut); font-size: 12px; }
/* The status line never lies over the open panel: it moves to the panel's left. */
.app:has(> .detail) > .status { right: calc(min(340px, 100vw - 200px) + 10px); }

/*
 * A day out of view is neither styled, laid out nor painted until it comes near: a long agenda
 * renders its first days alone. Until then it stands as tall as its rows would be (the list hands
 * over their count as --agenda-rows), and a day once shown keeps the size it had. Being laid out
 * on its own, a day holds its heading's margin above itself, where it joins the margins around it.
 */
.agenda section {
  content-visibility: auto;
  contain-intrinsic-size: auto none auto calc(1.2em + 4px + var(--agenda-rows, 1) * (1.4em + 10px));
  margin-top: 18px;
}
.agenda h3 {
  font-size: 12px;
  text-transform: uppercase;
  letter-spacing: 0.05em;
  color: var(--mut);
  margin: 0 0 4px;
}
/*
 * Each row is its own flex line, so a change to one row lays out that row alone. The time column
 * is as wide as the longest time of the locale: the list measures that once (a hidden sizer) and
 * hands it over as --agenda-time.
 */
.agenda ul { list-style: none; padding: 0; margin: 0; }
/* The list item only holds the row; the button inside it is the row. */
.agenda [role="button"] {
  display: flex;
  gap: 10px;
  align-items: center;
  padding: 5px 6px;
  border-radius: 4px;
  cursor: pointer;
}
.agenda [role="button"] > .title { flex: 1 1 0; min-width: 0; }
.agenda [role="button"] > .deps { flex: none; }
.agenda time { flex: none; width: var(--agenda-time, auto); min-width: 64px; }
.agenda .sizer { position: absolute; display: grid; height: 0; overflow: hidden; visibility: hidden; }
.agenda .sizer time { grid-area: 1 / 1; width: auto; min-width: 0; }
.agenda [role="button"]:hover, .agenda [role="button"]:focus { background: var(--line); }
.dot { display: inline-block; width: 8px; height: 8px; border-radius: 50%; flex: none; }
.deps { margin-left: auto; color: var(--acc); font-size: 12px; }
.empty { color: var(--mut); }
.mut { color: var(--mut); }

.qa-overlay {
  position: fixed;
  inset: 0;
  background: #0006;
  display: flex;
  justify-content: center;
  align-items: flex-start;
  padding-top: 15vh;
  /* Above the panel and the status line. */
  z-index: 2;
}
/* The box never reaches past the window: its field stays, what is under it scrolls inside. */
.qa {
  width: 640px;
  max-width: 92vw;
  max-height: calc(85vh - 12px);
  display: flex;
  flex-direction: column;
  background: var(--bg);
  border: 1px solid var(--line);
  border-radius: 8px;
  padding: 10px;
  align-self: flex-start;
}
.qa > * { flex: none; }
.qa > .results, .qa > .qa-preview, .qa > p.warn { flex: 0 1 auto; min-height: 0; overflow-y: auto; overscroll-behavior: contain; }
.qa input, .qa textarea {
  width: 100%;
  font: inherit;
  padding: 8px;
  background: transparent;
  color: var(--fg);
  border: none;
}
/* The quick-add field: one row that wraps a long line inside itself and never grows. Its space
   above and below is a border, not padding, so that a wrapped line scrolls by whole rows. */
.qa textarea {
  display: block;
  resize: none;
  overflow: hidden;
  padding: 0 8px;
  border-top: 8px solid transparent;
  border-bottom: 8px solid transparent;
}
.qa-preview {
  display: grid;
  grid-template-columns: 80px 1fr;
  gap: 2px 8px;
  margin: 6px 8px;
  color: var(--mut);
}
.qa-preview dd { margin: 0; color: var(--fg); }

.login { max-width: 360px; margin: 20vh auto 0; display: grid; grid-template-columns: 1fr; gap: 8px; }
.login input, .login button { font: inherit; padding: 8px; }
.login p, .login .warn { margin: 0; grid-column: 1; }
.install {
  font: inherit;
  padding: 6px 12px;
  background: transparent;
  color: var(--acc);
  border: 1px solid var(--acc);
  border-radius: 4px;
  cursor: pointer;
}
.server .install {
  display: block;
  width: auto;
  margin-bottom: 6px;
  font-size: 12px;
  padding: 6px 12px;
  color: var(--acc);
  border: 1px solid var(--acc);
}
.install-box { display: grid; gap: 6px; margin-top: 8px; }
.install-help { font-size: 12px; padding: 0 8px; }
.server { margin-top: 24px; padding: 8px; font-size: 12px; }
.server button { font-size: 12px; color: var(--mut); padding: 2px 0; }

.notice { border: 1px solid var(--line); border-radius: 6px; padding: 10px 14px; color: var(--mut); }
/* Controls are drawn here rather than by the platform's theme, so they follow both schemes. */
button, input, select, textarea {
  appearance: none;
  font: inherit;
  color: var(--fg);
  background-color: transparent;
  border: 1px solid var(--line);
  border-radius: 4px;
  margin: 0;
  max-width: 100%;
}
button { padding: 5px 10px; cursor: pointer; }
input, textarea { padding: 6px; }
::placeholder { color: var(--mut); opacity: 1; }
select {
  padding: 6px;
  padding-right: 24px !important;
  background-image: linear-gradient(45deg, transparent 50%, var(--mut) 50%), linear-gradient(135deg, var(--mut) 50%, transparent 50%);
  background-position: calc(100% - 13px) 55%, calc(100% - 8px) 55%;
  background-size: 5px 5px;
  background-repeat: no-repeat;
  cursor: pointer;
}
option { background-color: var(--bg); color: var(--fg); }
.notice button,
.steps button,
.attach input, .attach select, .attach button, .attach textarea,
.orphans button,
.rules button,
.row button,
.detail .row select,
main input[type="time"],
.detail textarea {
  font: inherit;
  background-color: transparent;
  color: var(--fg);
  border: 1px solid var(--line);
  border-radius: 4px;
}
.notice button { padding: 5px 12px; cursor: pointer; }

.start { max-width: 640px; }
.steps { list-style: none; padding: 0; margin: 18px 0; }
.steps li {
  display: grid;
  grid-template-columns: 28px 1fr auto;
  gap: 12px;
  align-items: center;
  padding: 12px 0;
  border-bottom: 1px solid var(--line);
}
.steps button { padding: 5px 12px; cursor: pointer; }
.n {
  width: 24px;
  height: 24px;
  border: 1px solid var(--line);
  border-radius: 50%;
  display: flex;
  align-items: center;
  justify-content: center;
  font-size: 12px;
  color: var(--mut);
}
.done .n { background: var(--acc); color: var(--bg); border-color: var(--acc); }

/* The panel's head: its close button 8 px from the corner, in a place of its own beside the title. */
.detail .head { display: flex; flex-direction: row-reverse; align-items: flex-start; gap: 8px; margin-bottom: 4px; }
.detail .head h2 { flex: 1; min-width: 0; }
.close {
  flex: none;
  margin: -8px -8px 0 0;
  padding: 2px 8px;
  line-height: 1.2;
  background: none;
  border: none;
  color: var(--mut);
  font-size: 18px;
  cursor: pointer;
}
.attach { display: grid; grid-template-columns: 1fr; gap: 6px; }
.attach input, .attach select, .attach button, .attach textarea { padding: 6px; }
.rule-form fieldset { border: 1px solid var(--line); border-radius: 4px; }
.rule-form label { display: block; margin: 2px 0; }

.deplist, .tasks { list-style: none; padding: 0; margin: 0; }
.deplist li, .tasks li { display: flex; gap: 10px; align-items: center; padding: 4px 0; }
.deplist li { flex-wrap: wrap; }
.tasks time { margin-left: auto; width: auto; }
.orphans { border: 1px solid var(--warn); border-radius: 6px; padding: 4px 12px; margin-bottom: 16px; }
.orphans ul { list-style: none; padding: 0; margin: 0; }
.orphans li { display: flex; flex-wrap: wrap; gap: 10px; align-items: center; padding: 4px 0; }
.orphans button { padding: 6px; }
.orphans li button:first-of-type { margin-left: auto; }
/*
 * A badge keeps its word on one line beside a long title (it does not shrink); one wider than its
 * whole row, a raw value from the server, wraps inside the row instead of running past the window.
 */
.tag { font-size: 11px; color: var(--mut); border: 1px solid var(--line); border-radius: 3px; padding: 0 4px; flex: none; max-width: 100%; }
.tag.warn { border-color: var(--warn); }

.cals { border-collapse: collapse; }
.cals th, .cals td { text-align: left; padding: 6px 18px 6px 0; }
.cals th { color: var(--mut); font-weight: normal; white-space: nowrap; }

.results { list-style: none; margin: 6px 0 0; padding: 0; }
.results li { display: flex; gap: 10px; align-items: center; padding: 5px 8px; border-radius: 4px; }
/* A row that takes the focus is an element of its own inside the list item, filling it. */
.results li:has(> [tabindex]) { padding: 0; }
.results li > [tabindex] {
  flex: 1;
  min-width: 0;
  display: flex;
  gap: 10px;
  align-items: center;
  padding: 5px 8px;
  border-radius: 4px;
  cursor: pointer;
}
.results li:hover, .results li:focus-within { background: var(--line); }
.results time { margin-left: auto; width: auto; }

.rules { list-style: none; padding: 0; }
.rules li { display: flex; flex-wrap: wrap; gap: 10px; align-items: center; padding: 6px 0; border-bottom: 1px solid var(--line); }
.rules button { padding: 5px 10px; }
.rules li button:first-of-type { margin-left: auto; }

/* Rows wrap, so a confirmation never reaches past a narrow panel. */
.row { display: flex; flex-wrap: wrap; gap: 8px; align-items: center; }
.row button, .detail .row select { padding: 5px 10px; }
main input[type="time"] { padding: 5px 10px; }
.detail textarea { width: 100%; padding: 6px; }

.warn { color: var(--warn) !important; }
/* In the two-column preview a warning sits in the value column; one-column forms keep it in theirs. */
.qa-preview > .warn { grid-column: 2; }
.login .warn { grid-column: 1; }
.danger { color: var(--warn) !important; }
/* Texts from a server or a link may hold one endless word: they wrap instead of widening the page. */
.notice, p.warn, p.mut { overflow-wrap: anywhere; }
/* What was typed for a deleted event: a click selects one whole value, to copy it. */
.gone .typed { color: var(--fg); user-select: all; }
.qa.confirm { width: auto; min-width: 280px; }
.qa.confirm p { margin: 4px 4px 12px; }
.write-error button { background: none; border: none; color: inherit; font: inherit; cursor: pointer; padding: 0 4px; }

/* Boxes and discs: the selected one is filled with the accent, an unselected one is only outlined. */
input[type="checkbox"], input[type="radio"] {
  display: inline-grid;
  place-content: center;
  flex: none;
  width: 16px;
  height: 16px;
  padding: 0;
  border: 1px solid var(--mut);
  /* Not the baseline: a ticked box's mark would give it one of its own, and lift the others. */
  vertical-align: middle;
  cursor: pointer;
}
input[type="radio"] { border-radius: 50%; }
input[type="checkbox"]:checked, input[type="radio"]:checked { background-color: var(--acc); border-color: var(--acc); }
input[type="checkbox"]:checked::before {
  content: "";
  width: 4px;
  height: 8px;
  border: solid var(--bg);
  border-width: 0 2px 2px 0;
  transform: translateY(-1px) rotate(45deg);
}
input[type="radio"]:checked { box-shadow: inset 0 0 0 3px var(--bg); }
input[type="checkbox"]:focus-visible, input[type="radio"]:focus-visible { outline-offset: 2px; }
button:disabled, input:disabled, select:disabled, textarea:disabled { opacity: 0.5; cursor: default; }
`;
