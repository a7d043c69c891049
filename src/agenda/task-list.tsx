import { memo, useCallback, useMemo, useRef } from "react";
import { UNTITLED, isRecord, keyOf, recordsOf, textOf } from "../ui/record-guards";
import type { Dependency, Task } from "../data/types";
import { lookup, textCollator, type IdIndex } from "./record-index";
import { keepFocusNear } from "../ui/row-focus";

interface TaskListProps {
  tasks: Task[];
  orphans: Dependency[];
  allTasks: IdIndex<Task>;
  onComplete: (task: Task) => void;
  onDismiss: (dependency: Dependency) => void;
}

let shortDateFormat: Intl.DateTimeFormat | undefined;

/** Abbreviated month and day of an instant in the machine's zone; "—" when there is none. */
export function shortDateLabel(value: string | null | undefined): string {
  if (typeof value !== "string" || value === "") return "—";
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return String(value);
  shortDateFormat ??= new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });
  return shortDateFormat.format(d);
}

// A missing deadline sorts as "9", after every instant text.
const NO_DEADLINE = "9";

const deadlineKey = (t: Task) => (typeof t.deadline === "string" && t.deadline !== "" ? t.deadline : NO_DEADLINE);

/** The open tasks by deadline text, those without one last; stable for equal keys. */
export function openTasksInOrder(tasks: readonly Task[]): Task[] {
  return orderOpenTasks(tasks).open;
}

/** The open tasks in order, with the list they were taken from and each one's place in it. */
export interface OpenTaskOrder {
  tasks: readonly unknown[];
  open: Task[];
  /** The index in `tasks` of each entry of `open`. */
  places: number[];
}

// Past this many changed records a fresh sort is as cheap as placing each one.
const MAX_PLACED = 64;

function isOpenTask(value: unknown): value is Task {
  return isRecord(value) && value.status === "open";
}

/**
 * `openTasksInOrder`, reusing the last order: when the replica's list keeps every record in its
 * place and only a few records changed or were added at the end, those few are taken out and put
 * back by binary search, so completing one task among thousands makes no new sort. The order is
 * that of the stable sort: deadline text in the page's locale, then the replica's order.
 */
export function orderOpenTasks(tasks: readonly unknown[], last?: OpenTaskOrder): OpenTaskOrder {
  if (last !== undefined && last.tasks === tasks) return last;
  const cmp = textCollator().compare;
  const changed = last === undefined ? null : changedPlaces(last.tasks, tasks);
  if (last === undefined || changed === null) {
    const places: number[] = [];
    for (let i = 0; i < tasks.length; i++) if (isOpenTask(tasks[i])) places.push(i);
    const keys = new Map<number, string>();
    for (const i of places) keys.set(i, deadlineKey(tasks[i] as Task));
    // Array sort is stable, and the places come in the replica's order.
    places.sort((a, b) => cmp(keys.get(a)!, keys.get(b)!));
    return { tasks, open: places.map((i) => tasks[i] as Task), places };
  }
  const gone = new Set(changed);
  const open: Task[] = [];
  const places: number[] = [];
  for (let k = 0; k < last.places.length; k++) {
    if (gone.has(last.places[k])) continue;
    open.push(tasks[last.places[k]] as Task);
    places.push(last.places[k]);
  }
  for (const at of changed) {
    const task = tasks[at];
    if (!isOpenTask(task)) continue;
    const key = deadlineKey(task);
    let lo = 0;
    let hi = places.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const c = cmp(deadlineKey(open[mid]), key) || places[mid] - at;
      if (c < 0) lo = mid + 1;
      else hi = mid;
    }
    open.splice(lo, 0, task);
    places.splice(lo, 0, at);
  }
  return { tasks, open, places };
}

/**
 * The places whose record changed from `before` to `after` (a record kept at its place under the
 * same id, or added at the end), or null when records moved, left or too many changed.
 */
function changedPlaces(before: readonly unknown[], after: readonly unknown[]): number[] | null {
  if (after.length < before.length || after.length - before.length > MAX_PLACED) return null;
  const changed: number[] = [];
  for (let i = 0; i < before.length; i++) {
    const a = before[i];
    const b = after[i];
    if (a === b) continue;
    if (!isRecord(a) || !isRecord(b) || a.id !== b.id || typeof a.id !== "string") return null;
    changed.push(i);
    if (changed.length > MAX_PLACED) return null;
  }
  for (let i = before.length; i < after.length; i++) changed.push(i);
  return changed.length > MAX_PLACED ? null : changed;
}

interface RowProps {
  task: Task;
  complete: (id: string) => void;
}

function sameRow(a: RowProps, b: RowProps): boolean {
  const x = a.task;
  const y = b.task;
  return (
    a.complete === b.complete &&
    (x === y ||
      (x.id === y.id &&
        x.title === y.title &&
        x.deadline === y.deadline &&
        x.has_orphaned_dependency === y.has_orphaned_dependency))
  );
}

const TaskRow = memo(function TaskRow({ task, complete }: RowProps) {
  const title = textOf(task.title, UNTITLED);
  return (
    <li>
      {/* Always unticked: a completed task leaves the list, a refused one comes back unticked. */}
      <input
        type="checkbox"
        checked={false}
        aria-label={"Complete " + title}
        onChange={(e) => {
          keepFocusNear(e.currentTarget);
          complete(task.id);
        }}
      />
      <span className="title" dir="auto">
        {title}
      </span>
      {task.has_orphaned_dependency === true ? <span className="tag warn">orphaned</span> : null}
      <time>{shortDateLabel(task.deadline)}</time>
    </li>
  );
}, sameRow);

export function TaskList({ tasks, orphans, allTasks, onComplete, onDismiss }: TaskListProps) {
  const lastOrder = useRef<OpenTaskOrder | undefined>(undefined);
  const open = useMemo(() => (lastOrder.current = orderOpenTasks(tasks, lastOrder.current)).open, [tasks]);

  const current = useRef({ tasks: open, onComplete });
  current.current = { tasks: open, onComplete };
  const complete = useCallback((id: string) => {
    const { tasks: list, onComplete: cb } = current.current;
    const task = list.find((t) => t.id === id);
    if (task) cb(task);
  }, []);

  const orphanList = recordsOf<Dependency>(orphans);
  return (
    <>
      {orphanList.length > 0 ? (
        <div className="orphans" role="alert">
          <h2>{"Needs attention · " + orphanList.length}</h2>
          <p className="mut">The event these tasks hang off was deleted. They're kept until you decide.</p>
          <ul>
            {orphanList.map((dep, i) => {
              const task: unknown =
                typeof dep.dependent_task_id === "string" ? lookup(allTasks, dep.dependent_task_id) : undefined;
              const anchorTitle = isRecord(dep.anchor) ? textOf(dep.anchor.title) : "";
              return (
                <li key={keyOf(dep.id, i)}>
                  <span className="title" dir="auto">
                    {isRecord(task) ? textOf(task.title, UNTITLED) : "…"}
                  </span>
                  <span className="mut">{"was anchored to " + (anchorTitle ? anchorTitle : "a deleted event")}</span>
                  <button
                    type="button"
                    onClick={(e) => {
                      keepFocusNear(e.currentTarget);
                      onDismiss(dep);
                    }}
                  >
                    Dismiss
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      ) : null}
      <h2>Tasks</h2>
      <ul className="tasks">
        {open.length === 0 ? (
          <li className="mut">No open tasks.</li>
        ) : (
          open.map((t, i) => <TaskRow key={keyOf(t.id, i)} task={t} complete={complete} />)
        )}
      </ul>
    </>
  );
}
