import { describe, expect, it } from "vitest";
import { parseIsoDateTime } from "./isoDateTime";

describe("parseIsoDateTime", () => {
  it.each([
    ["2026-12-24", Date.UTC(2026, 11, 24)],
    ["2026-12", Date.UTC(2026, 11, 1)],
    ["2026", Date.UTC(2026, 0, 1)],
    ["2026-12-24T09:30Z", Date.UTC(2026, 11, 24, 9, 30)],
    ["2026-12-24T09:30:15.250Z", Date.UTC(2026, 11, 24, 9, 30, 15, 250)],
    ["2026-12-24T09:30:00+02:00", Date.UTC(2026, 11, 24, 7, 30)],
    ["2026-12-24T09:30:00-05:30", Date.UTC(2026, 11, 24, 15, 0)],
    ["2026-12-24T24:00Z", Date.UTC(2026, 11, 25)],
    ["2024-02-29", Date.UTC(2024, 1, 29)],
    ["+002026-01-01", Date.UTC(2026, 0, 1)],
    ["0050-01-01", Date.parse("0050-01-01T00:00:00.000Z")],
  ])("%s", (text, ms) => {
    expect(parseIsoDateTime(text)).toBe(ms);
  });

  it("reads a date-time without an offset as local time", () => {
    const expected = new Date(2026, 11, 24, 9, 30, 5).getTime();
    expect(parseIsoDateTime("2026-12-24T09:30:05")).toBe(expected);
  });

  it.each([
    "2026-12-24 09:30",
    "2026-12-24t09:30z",
    "2026-1-5",
    "2026-13-01",
    "2026-02-29",
    "2026-04-31",
    "2026-12-00",
    "2026-12-24T25:00Z",
    "2026-12-24T24:30Z",
    "2026-12-24T09:60Z",
    "2026-12-24T09:30:61Z",
    "2026-12-24T09Z",
    "2026-12-24T09:30:00.5Z",
    "2026-12-24T09:30+0200",
    "2026-12-24T09:30+24:00",
    "2026-12-24Z",
    "-000000-01-01",
    "+275761-01-01",
    "Dec 24 2026",
    "tomorrow",
    "",
  ])("refuses %j", (text) => {
    expect(parseIsoDateTime(text)).toBeNaN();
  });
});
