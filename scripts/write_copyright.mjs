// Writes the package's copyright file (Debian's machine-readable format 1.0):
// Veska's own licence, llama.cpp's (the engine shipped beside the app, with
// the notices of what its source carries), and the licence of every npm
// package that goes into the page's bundle, each with its own notice.
//   node write_copyright.mjs <output file> <web folder> [<engine cache entry>]
// Without an engine entry (a build that ships none) its paragraph is left out.
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [output, webDir, engineEntry] = process.argv.slice(2);
if (!output || !webDir) {
  console.error("usage: write_copyright.mjs <output file> <web folder> [<engine cache entry>]");
  process.exit(2);
}

// A field's further lines start with a space; an empty line is " .".
function continuation(text) {
  return text
    .replace(/\r\n?/g, "\n")
    .trim()
    .split("\n")
    .map((line) => (line.trim() === "" ? " ." : " " + line.trimEnd()))
    .join("\n");
}

function paragraph(fields) {
  return fields
    .filter(([, value]) => value !== undefined && value !== "")
    .map(([name, value]) => {
      const [first, ...rest] = value.split("\n");
      return rest.length ? `${name}: ${first}\n${continuation(rest.join("\n"))}` : `${name}: ${first}`;
    })
    .join("\n");
}

// The notice lines of a licence text, as its copyright holders wrote them.
function copyrightLines(text) {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => /^(copyright\b|\(c\)|©)/i.test(line) && !/notice/i.test(line))
    .map((line) => line.replace(/^copyright\s*(\(c\)|©)?\s*/i, "").trim())
    .filter((line) => line !== "");
}

// An SPDX expression in the format's own words: "MIT OR Apache-2.0" is "MIT or Apache-2.0".
function licenceName(spdx) {
  return spdx.replace(/[()]/g, "").replace(/\s+OR\s+/g, " or ").replace(/\s+AND\s+/g, " and ").trim();
}

function licenceFile(folder) {
  const names = existsSync(folder) ? readdirSync(folder) : [];
  const name = names.find((file) => /^(licen[cs]e|copying)([-._].*)?$/i.test(file));
  return name ? readFileSync(join(folder, name), "utf8") : undefined;
}

const paragraphs = [
  paragraph([
    ["Format", "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"],
    ["Upstream-Name", "Veska"],
    ["Upstream-Contact", "Veska maintainers <maintainers@veska.app>"],
  ]),
  paragraph([
    ["Files", "*"],
    ["Copyright", "Veska maintainers"],
    ["License", "proprietary\nAll rights reserved."],
  ]),
];

if (engineEntry) {
  const info = JSON.parse(readFileSync(join(engineEntry, "llama.cpp.info.json"), "utf8"));
  const licence = readFileSync(join(engineEntry, "LICENSE"), "utf8");
  const vendoredFolder = join(engineEntry, "licenses");
  // Every licence file in the folder and below it (the vendored libraries'
  // own, under vendor/<library>/), each headed by the file it comes from.
  const vendored = existsSync(vendoredFolder)
    ? readdirSync(vendoredFolder, { recursive: true })
        .map(String)
        .filter((name) => statSync(join(vendoredFolder, name)).isFile())
        .sort()
        .map((name) => `licenses/${name}:\n${readFileSync(join(vendoredFolder, name), "utf8").trim()}`)
    : [];
  const holders = [licence, ...vendored].flatMap(copyrightLines);
  paragraphs.push(
    paragraph([
      ["Files", "libexec/veska/*"],
      ["Copyright", holders.join("\n")],
      ["License", "MIT\n" + licence],
      [
        "Comment",
        `llama.cpp's llama-server and the ggml libraries beside it, built from llama.cpp ${info.tag}` +
          (vendored.length ? ", which carries these notices of the code it includes:\n\n" + vendored.join("\n\n") : "."),
      ],
    ]),
  );
}

// The page's bundle holds the production dependencies and theirs: every
// package in the lock file that is not there for development alone.
const lock = JSON.parse(readFileSync(join(webDir, "package-lock.json"), "utf8"));
const bundled = Object.entries(lock.packages)
  .filter(([path, entry]) => path !== "" && !entry.dev && !entry.devOptional)
  .sort(([a], [b]) => a.localeCompare(b));
const failures = [];
for (const [path, entry] of bundled) {
  const folder = join(webDir, path);
  const manifestPath = join(folder, "package.json");
  if (!existsSync(manifestPath)) {
    failures.push(`${path} is not installed (run npm ci in ${webDir})`);
    continue;
  }
  const manifest = JSON.parse(readFileSync(manifestPath, "utf8"));
  const spdx = typeof manifest.license === "string" ? manifest.license : entry.license;
  const text = licenceFile(folder);
  if (!spdx || !text) {
    failures.push(`${manifest.name} ${manifest.version} names no licence${spdx ? " text" : ""}`);
    continue;
  }
  const author = typeof manifest.author === "string" ? manifest.author : manifest.author?.name;
  const holders = copyrightLines(text);
  paragraphs.push(
    paragraph([
      ["Files", `${path}/*`],
      ["Copyright", (holders.length ? holders : [author ?? `the authors of ${manifest.name}`]).join("\n")],
      ["License", `${licenceName(spdx)}\n${text}`],
      ["Comment", `${manifest.name} ${manifest.version}, part of the page's bundle`],
    ]),
  );
}
if (failures.length) {
  console.error("write_copyright: the page's bundle has packages without a licence to ship:\n  " + failures.join("\n  "));
  process.exit(1);
}
writeFileSync(output, paragraphs.join("\n\n") + "\n");
