// Lines from the host about trouble it met at start (a profile folder it cannot write), above
// whatever the session gate shows. The frame fills the window, so with them it fills the rest.
const noticeStyle = `
#root:has(> .host-notices) { display: flex; flex-direction: column; height: 100vh; }
#root:has(> .host-notices) .app { flex: 1; min-height: 0; height: auto; }
.host-notices { flex: none; padding: 4px 12px; border-bottom: 1px solid var(--warn); color: var(--warn); font-size: 13px; }
.host-notices p { margin: 0; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
`;

export function HostNotices({ lines }: { lines: readonly string[] }) {
  if (lines.length === 0) return null;
  return (
    <>
      <style>{noticeStyle}</style>
      <div className="host-notices" role="alert">
        {lines.map((line, i) => (
          <p key={i} title={line}>
            {line}
          </p>
        ))}
      </div>
    </>
  );
}
