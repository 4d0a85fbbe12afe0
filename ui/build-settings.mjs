// The host's build settings that the page needs too: the built-in service origins (the page's first
// origins and its content security policy) and the default RCON password. They are CMake cache
// variables; CMake's page build writes the values it builds the host with to a JSON file and names it
// in BRIMO_PAGE_SETTINGS. A page built without that file takes the defaults from the CMake files, so a
// page built on its own agrees with a host built with the defaults.
import { readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const repoDir = dirname(dirname(fileURLToPath(import.meta.url)));

/** Each setting and the CMake file that sets its default. */
export const PAGE_SETTINGS = Object.freeze({
  BRIMO_BUILTIN_LIVE_ORIGIN: "CMakeLists.txt",
  BRIMO_BUILTIN_CONTENT_ORIGIN: "CMakeLists.txt",
  BRIMO_DEFAULT_RCON_PASSWORD: "cmake/settings/actions.cmake",
});

const MAX_FILE_BYTES = 1 << 20;
const MAX_VALUE_CHARS = 2048;

function readBounded(path) {
  if (statSync(path).size > MAX_FILE_BYTES) throw new Error(`${path} is larger than ${MAX_FILE_BYTES} bytes`);
  return readFileSync(path, "utf8");
}

// The default of `set(NAME "value" CACHE ...)`: a quoted value without escapes, as the CMake files write it.
function cmakeDefault(name, file) {
  const text = readBounded(join(repoDir, file));
  const start = text.indexOf(`set(${name} "`);
  if (start < 0) throw new Error(`${name} has no default in ${file}`);
  const from = start + name.length + 6;
  const end = text.indexOf('"', from);
  if (end < 0) throw new Error(`${name} has no default in ${file}`);
  return text.slice(from, end);
}

function checked(name, value, where) {
  if (typeof value !== "string" || value === "" || value.length > MAX_VALUE_CHARS)
    throw new Error(`${name} in ${where} must be a text of 1 to ${MAX_VALUE_CHARS} characters`);
  return value;
}

/** The settings in the text of a settings file (`where` names it in errors). */
export function parseSettings(text, where) {
  if (text.length > MAX_FILE_BYTES) throw new Error(`${where} is larger than ${MAX_FILE_BYTES} bytes`);
  const given = JSON.parse(text);
  if (given === null || typeof given !== "object" || Array.isArray(given)) throw new Error(`${where} is not a JSON object`);
  const out = {};
  for (const name of Object.keys(PAGE_SETTINGS)) out[name] = checked(name, given[name], where);
  return Object.freeze(out);
}

/** The settings by name: from the file in BRIMO_PAGE_SETTINGS when set, else the CMake defaults. */
export function pageBuildSettings(env = process.env) {
  const file = env.BRIMO_PAGE_SETTINGS;
  if (file) return parseSettings(readBounded(file), file);
  const out = {};
  for (const [name, cmakeFile] of Object.entries(PAGE_SETTINGS)) out[name] = checked(name, cmakeDefault(name, cmakeFile), cmakeFile);
  return Object.freeze(out);
}
