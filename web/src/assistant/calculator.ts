// The calculator tool's arithmetic: a small grammar evaluated in double
// precision. Model-written text is never handed to eval or Function.

export const UNSUPPORTED_SYMBOLS = "expression contains unsupported symbols";
export const NOT_FINITE = "expression did not evaluate to a finite number";

const MAX_LENGTH = 200;

// Deleted before the character check, earliest listed name first at each
// position (so "log10" goes before "log").
const CHECKED_NAMES = [
  "sqrt", "abs", "round", "floor", "ceil", "log10", "log", "ln",
  "sin", "cos", "tan", "pi", "e",
];
const ALLOWED_CHARS = /[0-9+\-*/%^().,\s]/;

const FUNCTIONS: Record<string, (x: number) => number> = {
  sqrt: Math.sqrt,
  abs: Math.abs,
  round: Math.round, // halves go towards +infinity, as required
  floor: Math.floor,
  ceil: Math.ceil,
  log: Math.log10,
  log10: Math.log10,
  ln: Math.log,
  sin: Math.sin,
  cos: Math.cos,
  tan: Math.tan,
};
const CONSTANTS: Record<string, number> = { pi: Math.PI, e: Math.E };

function passesCharacterCheck(text: string): boolean {
  if (text.length > MAX_LENGTH) return false;
  let i = 0;
  outer: while (i < text.length) {
    for (const name of CHECKED_NAMES) {
      if (text.startsWith(name, i)) {
        i += name.length;
        continue outer;
      }
    }
    if (!ALLOWED_CHARS.test(text[i])) return false;
    i += 1;
  }
  return true;
}

type Token =
  | { kind: "number"; value: number; at: number }
  | { kind: "name"; name: string; at: number }
  | { kind: "op"; op: string; at: number };

class Malformed extends Error {}

const NUMBER = /(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?/y;
const NAME = /[a-z]+(?:10)?/y;

function tokenize(text: string): Token[] {
  const tokens: Token[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (/\s/.test(c)) {
      i += 1;
      continue;
    }
    NUMBER.lastIndex = i;
    const num = NUMBER.exec(text);
    if (num) {
      tokens.push({ kind: "number", value: Number(num[0]), at: i });
      i += num[0].length;
      continue;
    }
    NAME.lastIndex = i;
    const name = NAME.exec(text);
    if (name) {
      // "log10" is the only name with digits; any other letters+10 is a name
      // followed by a number, which the parser rejects.
      let word = name[0];
      if (word.endsWith("10") && word !== "log10") word = word.slice(0, -2);
      tokens.push({ kind: "name", name: word, at: i });
      i += word.length;
      continue;
    }
    if ("+-*/%^(),".includes(c)) {
      tokens.push({ kind: "op", op: c, at: i });
      i += 1;
      continue;
    }
    throw new Malformed(`unexpected character "${c}"`);
  }
  return tokens;
}

class Parser {
  private pos = 0;
  constructor(private readonly tokens: Token[], private readonly text: string) {}

  parse(): number {
    const value = this.expression();
    const extra = this.tokens[this.pos];
    if (extra) throw new Malformed(`unexpected ${describe(extra)} at position ${extra.at + 1}`);
    return value;
  }

  private peekOp(...ops: string[]): string | null {
    const t = this.tokens[this.pos];
    return t && t.kind === "op" && ops.includes(t.op) ? t.op : null;
  }

  private expression(): number {
    let value = this.term();
    for (let op = this.peekOp("+", "-"); op; op = this.peekOp("+", "-")) {
      this.pos += 1;
      const rhs = this.term();
      value = op === "+" ? value + rhs : value - rhs;
    }
    return value;
  }

  private term(): number {
    let value = this.factor();
    for (let op = this.peekOp("*", "/", "%"); op; op = this.peekOp("*", "/", "%")) {
      this.pos += 1;
      const rhs = this.factor();
      value = op === "*" ? value * rhs : op === "/" ? value / rhs : value % rhs;
    }
    return value;
  }

  // Signs bind looser than "^": -2^2 is -(2^2).
  private factor(): number {
    const sign = this.peekOp("+", "-");
    if (sign) {
      this.pos += 1;
      const value = this.factor();
      return sign === "-" ? -value : value;
    }
    return this.power();
  }

  private power(): number {
    const base = this.primary();
    if (this.peekOp("^")) {
      this.pos += 1;
      return base ** this.factor();
    }
    return base;
  }

  private primary(): number {
    const t = this.tokens[this.pos];
    if (!t) throw new Malformed("unexpected end of expression");
    if (t.kind === "number") {
      this.pos += 1;
      return t.value;
    }
    if (t.kind === "name") {
      this.pos += 1;
      if (t.name in CONSTANTS) return CONSTANTS[t.name];
      const fn = FUNCTIONS[t.name];
      if (!fn) throw new Malformed(`unknown name "${t.name}"`);
      const open = this.tokens[this.pos];
      if (!open || open.kind !== "op" || open.op !== "(" || open.at !== t.at + t.name.length) {
        throw new Malformed(`${t.name} must be followed directly by "("`);
      }
      this.pos += 1;
      const arg = this.expression();
      this.expectClose();
      return fn(arg);
    }
    if (t.op === "(") {
      this.pos += 1;
      const value = this.expression();
      this.expectClose();
      return value;
    }
    throw new Malformed(`unexpected "${t.op}" at position ${t.at + 1}`);
  }

  private expectClose(): void {
    if (!this.peekOp(")")) {
      const t = this.tokens[this.pos];
      throw new Malformed(t ? `expected ")" at position ${t.at + 1}` : `missing ")" in ${this.text}`);
    }
    this.pos += 1;
  }
}

function describe(t: Token): string {
  if (t.kind === "number") return "number";
  if (t.kind === "name") return `"${t.name}"`;
  return `"${t.op}"`;
}

/** Evaluates the model's expression; answers "<expression> = <value>". */
export function evaluateExpression(expression: string): string {
  const text = expression.trim();
  if (!passesCharacterCheck(text)) throw new Error(UNSUPPORTED_SYMBOLS);
  let value: number;
  try {
    value = new Parser(tokenize(text), text).parse();
  } catch (err) {
    if (err instanceof Malformed) throw new Error(`malformed expression: ${err.message}`);
    throw err;
  }
  if (!Number.isFinite(value)) throw new Error(NOT_FINITE);
  // String() is the shortest round-trip form and already prints -0 as "0".
  return `${text} = ${String(value)}`;
}
