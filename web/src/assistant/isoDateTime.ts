// A strict reader of the ECMAScript date-time string format, so a schedule's
// "atIso" means the same time in every web engine. Engines differ on texts
// outside the format (a blank for "T", a missing leading zero); those are
// refused here rather than guessed at.

const FORMAT =
  /^([+-]\d{6}|\d{4})(?:-(\d{2})(?:-(\d{2}))?)?(?:T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{3}))?)?(Z|[+-]\d{2}:\d{2})?)?$/;

const MAX_TIME = 8.64e15;

function daysInMonth(year: number, month: number): number {
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  return [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
}

/**
 * Milliseconds since the epoch of an ECMAScript date-time string, or NaN.
 * A date alone is midnight UTC; a date-time without an offset is local time.
 */
export function parseIsoDateTime(text: string): number {
  const m = FORMAT.exec(text);
  if (!m) return NaN;
  const [, yearText, monthText, dayText, hourText, minuteText, secondText, msText, zone] = m;
  if (yearText === "-000000") return NaN;
  const year = Number(yearText);
  const month = monthText === undefined ? 1 : Number(monthText);
  const day = dayText === undefined ? 1 : Number(dayText);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return NaN;

  if (hourText === undefined) return utc(year, month, day, 0, 0, 0, 0);

  const hour = Number(hourText);
  const minute = Number(minuteText);
  const second = secondText === undefined ? 0 : Number(secondText);
  const ms = msText === undefined ? 0 : Number(msText);
  if (minute > 59 || second > 59) return NaN;
  // 24:00 is the end of the day and allowed only exactly.
  if (hour > 24 || (hour === 24 && (minute !== 0 || second !== 0 || ms !== 0))) return NaN;

  if (zone === undefined) {
    const local = new Date(0);
    local.setFullYear(year, month - 1, day);
    local.setHours(hour, minute, second, ms);
    return local.getTime();
  }
  let offsetMinutes = 0;
  if (zone !== "Z") {
    const offsetHours = Number(zone.slice(1, 3));
    const offsetMins = Number(zone.slice(4, 6));
    if (offsetHours > 23 || offsetMins > 59) return NaN;
    offsetMinutes = (zone[0] === "-" ? -1 : 1) * (offsetHours * 60 + offsetMins);
  }
  const time = utc(year, month, day, hour, minute, second, ms) - offsetMinutes * 60000;
  return Math.abs(time) <= MAX_TIME ? time : NaN;
}

function utc(year: number, month: number, day: number, h: number, mi: number, s: number, ms: number): number {
  const d = new Date(0);
  d.setUTCFullYear(year, month - 1, day);
  d.setUTCHours(h, mi, s, ms);
  return d.getTime();
}
