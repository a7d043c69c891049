import { memo, useCallback, useMemo, useRef } from "react";
import type { Dependency, Task } from "../data/types";
import { lookup, textCollator, type IdIndex } from "./agenda-list";

export interface TaskListProps {
  tasks: Task[];
  orphans: Dependency[];
  allTasks: IdIndex<Task>;
  onComplete: (task: Task) => void;
  onDismiss: (dependency: Dependency) => void;
}

let shortDateFormat: Intl.DateTimeFormat | undefined;

/** Forget the cached formatter (the machine's zone or locale changed, as in tests). */
export function resetTaskFormats(): void {
  shortDateFormat = undefined;
}

/** Abbreviated month and day of an instant in the machine's zone; "—" when there is none. */
export function shortDateLabel(value: string | null | undefined): string {
  if (value == null || value === "") return "—";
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
  return tasks.filter((t) => t?.status === "open").sort((a, b) => cmp(key(a), key(b)));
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
  return (
    <li>
      {/* Always unticked: a completed task leaves the list, a refused one comes back unticked. */}
      <input
        type="checkbox"
        checked={false}
        aria-label={"Complete " + task.title}
        onChange={() => complete(task.id)}
      />
      <span className="title">{task.title}</span>
      {task.has_orphaned_dependency === true ? <span className="tag warn">orphaned</span> : null}
      <time>{shortDateLabel(task.deadline)}</time>
    </li>
  );
}, sameRow);

export function TaskList({ tasks, orphans, allTasks, onComplete, onDismiss }: TaskListProps) {
  const open = useMemo(() => openTasksInOrder(tasks ?? []), [tasks]);

  const current = useRef({ tasks: tasks ?? [], onComplete });
  current.current = { tasks: tasks ?? [], onComplete };
  const complete = useCallback((id: string) => {
    const { tasks: list, onComplete: cb } = current.current;
    const task = list.find((t) => t.id === id);
    if (task) cb(task);
  }, []);

  const orphanList = orphans ?? [];
  return (
    <>
      {orphanList.length > 0 ? (
        <div className="orphans" role="alert">
          <h2>{"Needs attention · " + orphanList.length}</h2>
          <p className="mut">The event these tasks hang off was deleted. They're kept until you decide.</p>
          <ul>
            {orphanList.map((dep, i) => {
              const task = lookup(allTasks, dep.dependent_task_id);
              const anchorTitle = dep.anchor?.title;
              return (
                <li key={dep.id ?? i}>
                  <span className="title">{task ? task.title : "…"}</span>
                  <span className="mut">
                    {"was anchored to " + (anchorTitle ? anchorTitle : "a deleted event")}
                  </span>
                  <button type="button" onClick={() => onDismiss(dep)}>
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
          open.map((t) => <TaskRow key={t.id} task={t} complete={complete} />)
        )}
      </ul>
    </>
  );
}
