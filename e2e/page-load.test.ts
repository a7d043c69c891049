import { afterAll, beforeAll, expect, test } from "vitest";
import type { Browser } from "playwright-core";
import { launchBrowser } from "../testing/browser";
import { serveDist, type StaticServer } from "../testing/static-server";

let site: StaticServer;
let browser: Browser;

beforeAll(async () => {
  site = await serveDist();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

test("the built page renders into #root with no page errors", async () => {
  const page = await browser.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(site.url + "/");
  await page.waitForFunction(() => document.getElementById("root")!.childElementCount > 0);
  expect(await page.title()).toBe("Rizori");
  expect(errors).toEqual([]);
});
