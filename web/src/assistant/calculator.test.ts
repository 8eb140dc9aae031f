import { describe, expect, it } from "vitest";
import { evaluateExpression, NOT_FINITE, UNSUPPORTED_SYMBOLS } from "./calculator";

describe("evaluateExpression", () => {
  it.each([
    ["(87*93)/4 + sqrt(2)", "2024.164213562373"],
    ["1 + 2 * 3", "7"],
    ["(1 + 2) * 3", "9"],
    ["10 - 4 - 3", "3"],
    ["2 * 3 % 4", "2"],
    ["8 / 2 / 2", "2"],
    ["-2^2", "-4"],
    ["(-2)^2", "4"],
    ["2^3^2", "512"],
    ["2^-1", "0.5"],
    ["2^10", "1024"],
    ["--2", "2"],
    ["+-3 * 2", "-6"],
    ["2*-3", "-6"],
    ["5 % 3", "2"],
    ["-5 % 3", "-2"],
    ["5.5 % 2", "1.5"],
    ["5. + .5", "5.5"],
    ["1e5", "100000"],
    ["2e-3", "0.002"],
    ["ln(e)", "1"],
    ["log(1000)", "3"],
    ["log10(1000)", "3"],
    ["abs(-3) + floor(2.7) + ceil(2.1)", "8"],
    ["round(2.5)", "3"],
    ["round(-2.5)", "-2"],
    ["sin(pi)", "1.2246467991473532e-16"],
    ["cos(0) + tan(0)", "1"],
    ["10^21", "1e+21"],
    ["10^-7", "1e-7"],
    ["0.000001", "0.000001"],
    ["-0", "0"],
    ["0 * -1", "0"],
    ["  2 +   2  ", "4"],
  ])("%s = %s", (expr, value) => {
    expect(evaluateExpression(expr)).toBe(`${expr.trim()} = ${value}`);
  });

  it("repeats the expression exactly as written, outer white space trimmed", () => {
    expect(evaluateExpression("\t 3*(2+1)  \n")).toBe("3*(2+1) = 9");
  });

  it.each([
    "4,320*0.17",
    "2pi",
    "2 3",
    "2e",
    "1.2.3",
    "sqrt (4)",
    "sqrt 4",
    "pie",
    "(1 + 2",
    "1 + 2)",
    "",
    "*2",
    "2 +",
    "()",
    "sqrt()",
    "log10",
    ".",
  ])("%j is malformed", (expr) => {
    expect(() => evaluateExpression(expr)).toThrow(/^malformed expression/);
  });

  it.each([
    "Sqrt(4)",
    "2 + x",
    "exp(1)",
    "2 = 2",
    "π",
    "1 + 1 ".repeat(40) + "1",
  ])("%j has unsupported symbols", (expr) => {
    expect(() => evaluateExpression(expr)).toThrow(UNSUPPORTED_SYMBOLS);
  });

  it("limits the trimmed text to 200 characters, well formed or not", () => {
    const ok = "1+".repeat(99) + "1 "; // 199 characters after trimming
    expect(evaluateExpression(`  ${ok}  `)).toBe(`${ok.trim()} = 100`);
    const long = "1+".repeat(100) + "1"; // 201 characters
    expect(() => evaluateExpression(long)).toThrow(UNSUPPORTED_SYMBOLS);
    expect(evaluateExpression("1".padStart(200, "0"))).toMatch(/ = 1$/);
  });

  it.each(["1/0", "sqrt(-1)", "log(0)", "ln(-1)", "10^400", "0/0"])(
    "%s is not finite",
    (expr) => {
      expect(() => evaluateExpression(expr)).toThrow(NOT_FINITE);
    },
  );
});
