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

/** The open tasks by deadline text, those without one last; stable for equal keys. */
export function openTasksInOrder(tasks: readonly Task[]): Task[] {
  const cmp = textCollator().compare;
  const key = (t: Task) => (typeof t.deadline === "string" && t.deadline !== "" ? t.deadline : NO_DEADLINE);
  return recordsOf<Task>(tasks)
    .filter((t) => t.status === "open")
    .sort((a, b) => cmp(key(a), key(b)));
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
  const open = useMemo(() => openTasksInOrder(tasks), [tasks]);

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
