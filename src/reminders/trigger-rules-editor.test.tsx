// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, test, vi } from "vitest";
import { triggerRuleBody, type TriggerRuleDraft } from "../data/entity-actions";
import type { Calendar, RuleTestMatch, TriggerRule } from "../data/types";
import {
  TriggerRulesEditor,
  emptyRuleDraft,
  isRuleDraftComplete,
  makeRuleDraft,
  parseKeywords,
  ruleLeadTimes,
  type TriggerRulesEditorProps,
} from "./trigger-rules-editor";
import type { FormGuardSlot } from "../ui/form-guard";
import { deferred, domRender, setFieldValue as type } from "../../testing/dom-render";

describe("keywords and completeness", () => {
  test.each<[string, string[]]>([
    ["", []],
    [" , ,, ", []],
    ["doctor", ["doctor"]],
    ["  doctor ,  dentist ,", ["doctor", "dentist"]],
    ["Dentist, dentist,DENTIST", ["Dentist", "dentist", "DENTIST"]],
    ["b, a, b", ["b", "a", "b"]],
    ["flu shot, ,x", ["flu shot", "x"]],
    ["\tvisa\n,renewal", ["visa", "renewal"]],
  ])("%j gives %j", (text, keywords) => {
    expect(parseKeywords(text)).toEqual(keywords);
  });

  const form = (over: Partial<TriggerRuleDraft> = {}): TriggerRuleDraft => ({ ...emptyRuleDraft, ...over });
  test.each<[string, string, string, boolean]>([
    ["keyword and title", "doctor", "Book cab", true],
    ["title of blanks", "doctor", "   ", false],
    ["empty title", "doctor", "", false],
    ["keywords of commas and blanks", " , , ", "Book cab", false],
    ["title with blanks around it", "doctor", "  Book  ", true],
  ])("complete: %s", (_name, keywords, taskTitle, complete) => {
    expect(isRuleDraftComplete(makeRuleDraft(form({ taskTitle }), keywords))).toBe(complete);
  });

  test("the draft is named by its task title as typed, and carries the form's fields", () => {
    const draft = makeRuleDraft(
      form({
        taskTitle: "  Book cab ",
        calendarIds: ["c2", "c1"],
        leadTime: "P3D",
        nag: "daily-until-done",
        applyToExisting: true,
      }),
      "cab, taxi",
    );
    expect(draft).toStrictEqual({
      name: "  Book cab ",
      keywords: ["cab", "taxi"],
      calendarIds: ["c2", "c1"],
      taskTitle: "  Book cab ",
      leadTime: "P3D",
      nag: "daily-until-done",
      applyToExisting: true,
    });
    expect(makeRuleDraft(form({ name: "Given", taskTitle: "T" }), "k").name).toBe("Given");
  });

  test("the exact body built from a draft", () => {
    const draft = makeRuleDraft(form({ taskTitle: " Request PTO ", calendarIds: ["c1"] }), "dentist, Doctor");
    expect(triggerRuleBody(draft)).toStrictEqual({
      name: " Request PTO ",
      match: { keywords: ["dentist", "Doctor"], mode: "word", fields: ["title"], case_sensitive: false },
      active: true,
      backfill_days: 90,
      calendar_ids: ["c1"],
      tasks: [{ title: " Request PTO ", lead_time: "P14D", nag_policy: { preset: "default" } }],
      apply_to_existing: false,
    });
  });

  test("the starting draft and the lead-time choices", () => {
    expect(emptyRuleDraft).toStrictEqual({
      name: "",
      keywords: [],
      calendarIds: [],
      taskTitle: "",
      leadTime: "P14D",
      nag: "default",
      applyToExisting: false,
    });
    expect(ruleLeadTimes).toEqual(["P1D", "P3D", "P7D", "P14D", "P30D"]);
  });
});

// ---- the view ----

const dom = domRender();
const { mount } = dom;

const byLabel = <T extends HTMLElement = HTMLInputElement>(label: string) =>
  dom.host.querySelector(`[aria-label="${label}"]`) as T;
const button = (text: string) => [...dom.host.querySelectorAll("button")].find((b) => b.textContent === text)!;
const checkboxLabelled = (text: string) =>
  [...dom.host.querySelectorAll("label")].find((l) => l.textContent === text)?.querySelector("input") ?? null;
function click(el: HTMLElement | null) {
  if (!el) throw new Error("no such element");
  act(() => el.click());
}
async function flush() {
  await act(async () => {});
}
const previewRows = () =>
  [...dom.host.querySelectorAll('ul.results[aria-label="Preview"] li')].map((li) => li.textContent);
const alertText = () => dom.host.querySelector("p.warn[role=alert]")?.textContent ?? null;

const cal = (id: string, name: string, read_enabled = true): Calendar => ({
  id,
  name,
  read_enabled,
  writable: true,
  is_default_write_target: false,
});

const rule = (over: Partial<TriggerRule> = {}): TriggerRule => ({
  id: "r1",
  name: "Book cab",
  match: { keywords: ["flight", "Airport"], mode: "word", fields: ["title"], case_sensitive: false },
  active: true,
  calendar_ids: [],
  tasks: [{ title: "Book cab", lead_time: "P1D", nag_policy: { preset: "default" } }],
  ...over,
});

function props(over: Partial<TriggerRulesEditorProps> = {}): TriggerRulesEditorProps {
  return {
    rules: [],
    calendars: [],
    onCreate: vi.fn(async () => true),
    onToggle: vi.fn(),
    onDelete: vi.fn(),
    onTest: vi.fn(async (): Promise<RuleTestMatch[] | null> => []),
    ...over,
  };
}

function fill(keywords = "dentist", title = "Request PTO") {
  type(byLabel("Keywords"), keywords);
  type(byLabel("Task title"), title);
}

describe("TriggerRulesEditor: the list", () => {
  test("headings, the empty list and the form's fixed parts", () => {
    mount(<TriggerRulesEditor {...props()} />);
    expect(dom.host.querySelector("h2")!.textContent).toBe("Trigger rules");
    expect(dom.host.querySelector("h2 + p.mut")!.textContent).toBe(
      "When an event matches a keyword, its prerequisite tasks are created automatically.",
    );
    expect([...dom.host.querySelectorAll("ul.rules li")].map((li) => [li.className, li.textContent])).toEqual([
      ["mut", "No rules yet."],
    ]);
    expect(dom.host.querySelector("h3")!.textContent).toBe("New rule");
    expect(byLabel("Keywords").placeholder).toBe("Keywords: doctor, dentist");
    expect(byLabel("Task title").placeholder).toBe("Task to create: Request PTO");
    const lead = byLabel<HTMLSelectElement>("Lead time");
    expect([...lead.options].map((o) => o.textContent)).toEqual([
      "1 day before",
      "3 days before",
      "7 days before",
      "14 days before",
      "30 days before",
    ]);
    expect(lead.value).toBe("P14D");
    expect([...byLabel<HTMLSelectElement>("Nag").options].map((o) => [o.value, o.textContent])).toEqual([
      ["default", "Default nags"],
      ["daily-until-done", "Daily until done"],
    ]);
    expect(dom.host.querySelector("legend")!.textContent).toBe("Only on (none = all calendars)");
    expect(checkboxLabelled(" Also apply to existing upcoming events")).not.toBeNull();
    expect(button("Preview matches").disabled).toBe(true);
    expect(button("Create rule").disabled).toBe(true);
  });

  test("rows: active box, keywords, templates with lead times, calendars by name or id", () => {
    const rules = [
      rule(),
      rule({
        id: "r2",
        name: "Prep",
        active: false,
        calendar_ids: ["c1", "gone"],
        tasks: [
          { title: "Pack", lead_time: "P7D", nag_policy: { preset: "default" } },
          { title: "Print", lead_time: "", nag_policy: { preset: "default" } },
          { title: "Call", nag_policy: { preset: "default" } } as never,
        ],
      }),
    ];
    const p = props({ rules, calendars: [cal("c1", "Work")] });
    mount(<TriggerRulesEditor {...p} />);
    const rows = [...dom.host.querySelectorAll("ul.rules li")].map((li) =>
      [...li.querySelectorAll("span")].map((s) => `${s.className}:${s.textContent}`),
    );
    expect(rows).toEqual([
      ["title:flight, Airport", "mut:→ Book cab (1 day before)", "mut:all calendars"],
      ["title:flight, Airport", "mut:→ Pack (7 days before); Print; Call", "mut:Work, gone"],
    ]);
    expect(byLabel("Active Book cab").checked).toBe(true);
    expect(byLabel("Active Prep").checked).toBe(false);
    click(byLabel("Active Prep"));
    expect(p.onToggle).toHaveBeenCalledWith(rules[1], true);
    expect(byLabel("Active Prep").checked).toBe(false); // follows the replica, not the click
    click(byLabel<HTMLButtonElement>("Delete Book cab"));
    expect(p.onDelete).toHaveBeenCalledWith(rules[0]);
  });

  test("a calendar listed twice is named by its first record; a renamed one shows its new name", () => {
    const rules = [rule({ calendar_ids: ["c1", "c2"] })];
    const p = props({ rules, calendars: [cal("c1", "Work"), cal("c1", "Work again"), cal("c2", "Home")] });
    mount(<TriggerRulesEditor {...p} />);
    const names = () => dom.host.querySelectorAll("ul.rules li span")[2].textContent;
    expect(names()).toBe("Work, Home");
    mount(<TriggerRulesEditor {...p} calendars={[cal("c1", "Office"), cal("c2", "Home")]} />);
    expect(names()).toBe("Office, Home");
  });

  test("typing in the form or a preview leaves the rule lines and the preview as drawn", async () => {
    let reads = 0;
    const counted = rule();
    const match = counted.match;
    Object.defineProperty(counted, "match", {
      get: () => {
        reads++;
        return match;
      },
    });
    let previewReads = 0;
    const matches = [{ event: { id: "e1", title: "Flight" }, would_create: [] }].map((m) => ({
      get event() {
        previewReads++;
        return m.event;
      },
      would_create: m.would_create,
    })) as RuleTestMatch[];
    mount(<TriggerRulesEditor {...props({ rules: [counted], onTest: vi.fn(async () => matches) })} />);
    fill("flight", "Book");
    click(button("Preview matches"));
    await flush();
    expect(previewRows()).toEqual(["Flight"]);
    const [ruleReads, shownReads] = [reads, previewReads];
    type(byLabel("Task title"), "Book a cab");
    click(checkboxLabelled(" Also apply to existing upcoming events"));
    expect([reads, previewReads]).toEqual([ruleReads, shownReads]);
    expect(previewRows()).toEqual(["Flight"]);
  });

  test("a rule from the feed missing match, tasks or calendar_ids still shows", () => {
    const broken = { id: "b", name: "Broken", active: true } as unknown as TriggerRule;
    const odd = {
      id: "o",
      name: "Odd",
      active: true,
      match: { keywords: "x" },
      tasks: [null, 7],
      calendar_ids: null,
    } as unknown as TriggerRule;
    // Lists that are there but empty are not missing: they read as their (empty) join.
    const bare = rule({
      id: "e",
      name: "Bare",
      match: { keywords: [], mode: "word", fields: ["title"], case_sensitive: false },
      tasks: [],
    });
    mount(<TriggerRulesEditor {...props({ rules: [broken, odd, bare] })} />);
    const rows = [...dom.host.querySelectorAll("ul.rules li")].map((li) =>
      [...li.querySelectorAll("span")].map((s) => s.textContent),
    );
    expect(rows).toEqual([
      ["(no keywords)", "→ (no tasks)", "all calendars"],
      ["(no keywords)", "→ ; ", "all calendars"],
      ["", "→ ", "all calendars"],
    ]);
  });
});

describe("TriggerRulesEditor: the form", () => {
  test("calendar choices offer only readable calendars; a ticked one stays after it is no longer offered", async () => {
    const p = props({ calendars: [cal("c1", "Home"), cal("c2", "Shared", false), cal("c3", "Work")] });
    mount(<TriggerRulesEditor {...p} />);
    expect([...dom.host.querySelectorAll("fieldset label")].map((l) => l.textContent)).toEqual([" Home", " Work"]);
    click(checkboxLabelled(" Work"));
    click(checkboxLabelled(" Home"));
    click(checkboxLabelled(" Work"));
    click(checkboxLabelled(" Work"));
    mount(
      <TriggerRulesEditor
        {...p}
        calendars={[cal("c1", "Home"), cal("c2", "Shared", false), cal("c3", "Work", false)]}
      />,
    );
    expect([...dom.host.querySelectorAll("fieldset label")].map((l) => l.textContent)).toEqual([" Home"]);
    fill();
    click(button("Create rule"));
    await flush();
    expect(p.onCreate).toHaveBeenCalledWith(expect.objectContaining({ calendarIds: ["c1", "c3"] }));
  });

  test("create sends the draft and a success resets everything", async () => {
    const p = props({ calendars: [cal("c1", "Home")] });
    mount(<TriggerRulesEditor {...p} />);
    fill(" dentist , Doctor,", "  Request PTO ");
    type(byLabel<HTMLSelectElement>("Lead time"), "P3D");
    type(byLabel<HTMLSelectElement>("Nag"), "daily-until-done");
    click(checkboxLabelled(" Also apply to existing upcoming events"));
    click(button("Preview matches"));
    await flush();
    expect(previewRows()).toEqual(["No upcoming events match."]);
    click(button("Create rule"));
    await flush();
    expect(p.onCreate).toHaveBeenCalledWith({
      name: "  Request PTO ",
      keywords: ["dentist", "Doctor"],
      calendarIds: [],
      taskTitle: "  Request PTO ",
      leadTime: "P3D",
      nag: "daily-until-done",
      applyToExisting: true,
    });
    expect(byLabel("Keywords").value).toBe("");
    expect(byLabel("Task title").value).toBe("");
    expect(byLabel<HTMLSelectElement>("Lead time").value).toBe("P14D");
    expect(byLabel<HTMLSelectElement>("Nag").value).toBe("default");
    expect(checkboxLabelled(" Also apply to existing upcoming events")!.checked).toBe(false);
    expect(dom.host.querySelector("ul.results")).toBeNull();
  });

  test.each([
    {
      what: "the task title",
      change: () => type(byLabel("Task title"), "typed meanwhile"),
      keywords: "",
      title: "typed meanwhile",
      lead: "P14D",
    },
    {
      what: "the keywords",
      change: () => type(byLabel("Keywords"), "dentist, more"),
      keywords: "dentist, more",
      title: "",
      lead: "P14D",
    },
    {
      what: "the lead time",
      change: () => type(byLabel<HTMLSelectElement>("Lead time"), "P30D"),
      keywords: "",
      title: "",
      lead: "P30D",
    },
  ])("a success while $what was changed keeps that change and empties the rest", async (c) => {
    const answer = deferred<boolean>();
    const guard: FormGuardSlot = { current: null };
    mount(<TriggerRulesEditor {...props({ onCreate: vi.fn(() => answer.promise), guard })} />);
    fill();
    type(byLabel<HTMLSelectElement>("Lead time"), "P3D");
    click(button("Create rule"));
    c.change();
    await act(async () => answer.resolve(true));
    expect(byLabel("Keywords").value).toBe(c.keywords);
    expect(byLabel("Task title").value).toBe(c.title);
    expect(byLabel<HTMLSelectElement>("Lead time").value).toBe(c.lead);
    expect(guard.current?.unsaved()).toBe(c.keywords !== "" || c.title !== "");
  });

  test("a failure shows the save text and keeps the values; the next press clears it", async () => {
    const onCreate = vi.fn(async () => false);
    mount(<TriggerRulesEditor {...props({ onCreate })} />);
    fill("cab", "Book");
    click(button("Create rule"));
    await flush();
    expect(alertText()).toBe("The server could not save this rule.");
    expect(byLabel("Keywords").value).toBe("cab");
    expect(byLabel("Task title").value).toBe("Book");
    const pending = deferred<boolean>();
    onCreate.mockImplementation(() => pending.promise);
    click(button("Create rule"));
    expect(alertText()).toBeNull();
    await act(async () => pending.resolve(true));
  });

  test("a second Create while the first is out stores nothing more", async () => {
    const answer = deferred<boolean>();
    const onCreate = vi.fn(() => answer.promise);
    mount(<TriggerRulesEditor {...props({ onCreate })} />);
    fill();
    const create = button("Create rule");
    click(create);
    act(() => create.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(onCreate).toHaveBeenCalledTimes(1);
    await act(async () => answer.resolve(false));
    click(create);
    expect(onCreate).toHaveBeenCalledTimes(2);
    await flush();
  });

  test("a rejected create counts as not stored", async () => {
    mount(<TriggerRulesEditor {...props({ onCreate: vi.fn(async () => Promise.reject(new Error("x"))) })} />);
    fill();
    click(button("Create rule"));
    await flush();
    expect(alertText()).toBe("The server could not save this rule.");
    expect(button("Create rule").disabled).toBe(false);
  });
});

describe("TriggerRulesEditor: preview", () => {
  const matches: RuleTestMatch[] = [
    {
      event: { id: "e1", title: "Dentist" },
      would_create: [
        { title: "Request PTO", already_exists: false },
        { title: "Pack", already_exists: true },
      ],
    },
    { event: { id: "e2", title: "Dentist again" }, would_create: [] },
  ];

  test("a list replaces the preview; null keeps it and says so; a rejection changes nothing", async () => {
    const onTest = vi.fn(async (): Promise<RuleTestMatch[] | null> => matches);
    mount(<TriggerRulesEditor {...props({ onTest })} />);
    fill();
    click(button("Preview matches"));
    await flush();
    expect(onTest).toHaveBeenCalledWith(expect.objectContaining({ keywords: ["dentist"], name: "Request PTO" }));
    const rows = [...dom.host.querySelectorAll("ul.results li")].map((li) =>
      [...li.querySelectorAll("span")].map((s) => `${s.className}:${s.textContent}`),
    );
    expect(rows).toEqual([
      ["title:Dentist", "mut:Request PTO; Pack (exists)"],
      ["title:Dentist again", "mut:"],
    ]);

    onTest.mockResolvedValueOnce(null);
    click(button("Preview matches"));
    await flush();
    expect(alertText()).toBe("The server could not preview this rule.");
    expect(previewRows()).toHaveLength(2);

    onTest.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    click(button("Preview matches"));
    await flush();
    expect(alertText()).toBeNull(); // cleared by the press, not set by the failure
    expect(previewRows()).toHaveLength(2);

    onTest.mockResolvedValueOnce([]);
    click(button("Preview matches"));
    await flush();
    expect(previewRows()).toEqual(["No upcoming events match."]);
  });

  test("the answer that arrives last is shown, even one sent earlier", async () => {
    const first = deferred<RuleTestMatch[] | null>();
    const second = deferred<RuleTestMatch[] | null>();
    const onTest = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    mount(<TriggerRulesEditor {...props({ onTest })} />);
    fill();
    click(button("Preview matches"));
    click(button("Preview matches"));
    await act(async () => second.resolve([matches[1]]));
    expect(previewRows()).toEqual(["Dentist again"]);
    await act(async () => first.resolve([matches[0]]));
    expect(previewRows()).toEqual(["DentistRequest PTO; Pack (exists)"]);
  });

  test("only a keywords edit clears the preview; an answer after that edit still shows", async () => {
    const late = deferred<RuleTestMatch[] | null>();
    const onTest = vi.fn(async (): Promise<RuleTestMatch[] | null> => matches);
    mount(<TriggerRulesEditor {...props({ onTest, calendars: [cal("c1", "Home")] })} />);
    fill();
    click(button("Preview matches"));
    await flush();
    type(byLabel("Task title"), "Other");
    type(byLabel<HTMLSelectElement>("Lead time"), "P1D");
    type(byLabel<HTMLSelectElement>("Nag"), "daily-until-done");
    click(checkboxLabelled(" Home"));
    click(checkboxLabelled(" Also apply to existing upcoming events"));
    expect(previewRows()).toHaveLength(2);
    onTest.mockReturnValueOnce(late.promise);
    click(button("Preview matches"));
    type(byLabel("Keywords"), "dentist, ortho");
    expect(dom.host.querySelector("ul.results")).toBeNull();
    await act(async () => late.resolve([matches[1]]));
    expect(previewRows()).toEqual(["Dentist again"]);
  });

  test("answers after the view was left change nothing and raise nothing", async () => {
    const answer = deferred<RuleTestMatch[] | null>();
    const created = deferred<boolean>();
    mount(
      <TriggerRulesEditor
        {...props({ onTest: vi.fn(() => answer.promise), onCreate: vi.fn(() => created.promise) })}
      />,
    );
    fill();
    click(button("Preview matches"));
    click(button("Create rule"));
    dom.unmount();
    await act(async () => {
      answer.resolve(matches);
      created.resolve(true);
    });
    expect(dom.host.innerHTML).toBe("");
  });
});
