/// <reference types="node" />
// The page's side of the host contract as the TypeScript compiler reads it: its
// record types (HostRecords) and each host call in the command module, with types
// written in the contract's words ("string", "number", "boolean", "json", "T[]",
// "Record<string, T>", "T | null" or a record's name), so the contract test can
// compare them with the host's type by type instead of trusting hand-kept tables.
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

/** A record member or a call argument: its name, its type and whether it may be left out. */
export interface TypedMember {
  name: string;
  type: string;
  optional: boolean;
}

export interface PageCall {
  command: string;
  /** The keys of the object it sends, from the object's declared type. */
  arguments: TypedMember[];
  /** The type it expects back. */
  result: string;
}

export interface PageTypes {
  records: Map<string, TypedMember[]>;
  calls: PageCall[];
}

const source = (path: string) => fileURLToPath(new URL(`../${path}`, import.meta.url));
const RECORDS_FILE = source("domain/host.ts");
const COMMANDS_FILE = source("host/commands.ts");

const isStringLike = (type: ts.Type): boolean =>
  (type.flags & ts.TypeFlags.StringLike) !== 0 ||
  // A branded text such as `string & {}` (an open set of names).
  (type.isIntersection() && type.types.some((part) => (part.flags & ts.TypeFlags.StringLike) !== 0));

/** The type in the contract's words; anything else comes back as the compiler prints it, which never matches. */
function typeText(checker: ts.TypeChecker, type: ts.Type): string {
  if (type.aliasSymbol?.name === "JsonValue" || type.flags & (ts.TypeFlags.Unknown | ts.TypeFlags.Any)) return "json";
  if (type.flags & (ts.TypeFlags.Void | ts.TypeFlags.Undefined | ts.TypeFlags.Null)) return "null";
  if (isStringLike(type)) return "string";
  if (type.flags & ts.TypeFlags.NumberLike) return "number";
  if (type.flags & ts.TypeFlags.BooleanLike) return "boolean";
  if (type.isUnion()) {
    // `undefined` is what an optional member adds; optionality is reported apart.
    const parts = type.types.filter((part) => !(part.flags & ts.TypeFlags.Undefined));
    const values = parts.filter((part) => !(part.flags & ts.TypeFlags.Null));
    const texts = [...new Set(values.map((part) => typeText(checker, part)))];
    if (values.length < parts.length) texts.push("null");
    return texts.join(" | ");
  }
  if (checker.isArrayType(type)) {
    const item = typeText(checker, checker.getTypeArguments(type as ts.TypeReference)[0]);
    return `${item.includes(" | ") ? `(${item})` : item}[]`;
  }
  const index = checker.getIndexInfoOfType(type, ts.IndexKind.String);
  if (index && type.getProperties().length === 0) return `Record<string, ${typeText(checker, index.type)}>`;
  if (type.flags & ts.TypeFlags.Object && (type as ts.ObjectType).objectFlags & ts.ObjectFlags.Interface) {
    return type.symbol.name;
  }
  return checker.typeToString(type);
}

function membersOf(checker: ts.TypeChecker, type: ts.Type, at: ts.Node): TypedMember[] {
  return type.getProperties().map((property) => ({
    name: property.name,
    type: typeText(checker, checker.getTypeOfSymbolAtLocation(property, at)),
    optional: (property.flags & ts.SymbolFlags.Optional) !== 0,
  }));
}

function compile(): ts.Program {
  const configFile = source("../tsconfig.json");
  const { config } = ts.readConfigFile(configFile, (path) => ts.sys.readFile(path));
  const { options } = ts.parseJsonConfigFileContent(config, ts.sys, dirname(configFile));
  return ts.createProgram([RECORDS_FILE, COMMANDS_FILE], { ...options, types: [], noEmit: true });
}

function pageRecords(program: ts.Program, checker: ts.TypeChecker): Map<string, TypedMember[]> {
  const file = program.getSourceFile(RECORDS_FILE)!;
  const declaration = file.statements.find(
    (statement): statement is ts.InterfaceDeclaration =>
      ts.isInterfaceDeclaration(statement) && statement.name.text === "HostRecords",
  );
  if (!declaration) throw new Error(`${RECORDS_FILE} declares no HostRecords`);
  const records = new Map<string, TypedMember[]>();
  for (const record of checker.getTypeAtLocation(declaration).getProperties()) {
    records.set(record.name, membersOf(checker, checker.getTypeOfSymbolAtLocation(record, declaration), declaration));
  }
  return records;
}

/** Every `call<Result>("command", arguments)` in the command module. */
function pageCallsOf(program: ts.Program, checker: ts.TypeChecker): PageCall[] {
  const calls: PageCall[] = [];
  const visit = (node: ts.Node) => {
    if (
      ts.isCallExpression(node) &&
      ts.isIdentifier(node.expression) &&
      node.expression.text === "call" &&
      node.typeArguments?.length === 1 &&
      node.arguments.length >= 1 &&
      ts.isStringLiteral(node.arguments[0])
    ) {
      // What is sent is the object itself, whatever it is cast to on the way.
      let sent = node.arguments[1];
      while (sent && (ts.isAsExpression(sent) || ts.isParenthesizedExpression(sent) || ts.isSatisfiesExpression(sent)))
        sent = sent.expression;
      calls.push({
        command: node.arguments[0].text,
        arguments: sent ? membersOf(checker, checker.getTypeAtLocation(sent), sent) : [],
        result: typeText(checker, checker.getTypeFromTypeNode(node.typeArguments[0])),
      });
    }
    ts.forEachChild(node, visit);
  };
  visit(program.getSourceFile(COMMANDS_FILE)!);
  return calls;
}

/** The page's record types and host calls, read from its sources. */
export function readPageTypes(): PageTypes {
  const program = compile();
  const checker = program.getTypeChecker();
  return { records: pageRecords(program, checker), calls: pageCallsOf(program, checker) };
}
