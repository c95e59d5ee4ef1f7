// "Up to" a month: two lists of the page's own, the month ("any month" when
// none) and, once a month is chosen, its year. They read the same in every
// engine, where a browser's own month field draws a month nobody chose (or
// none of its words) when it is empty, and opens no picker in some.
import { latestYearWith, MONTH_FLOOR_YEAR } from "../../lib/history";

const monthNames = (() => {
  const f = new Intl.DateTimeFormat(undefined, { month: "long" });
  return Array.from({ length: 12 }, (_, i) => f.format(new Date(2000, i, 1)));
})();

// `value` is "YYYY-MM", or empty for any month.
export function MonthPicker({ value, onChange }: { value: string; onChange: (month: string) => void }) {
  const [year, month] = /^\d{4}-\d{2}$/.test(value) ? [Number(value.slice(0, 4)), value.slice(5)] : [null, ""];
  const thisYear = new Date().getFullYear();
  const years = Array.from({ length: Math.max(thisYear, year ?? thisYear) - MONTH_FLOOR_YEAR + 1 }, (_, i) => Math.max(thisYear, year ?? thisYear) - i);
  const pickMonth = (m: string) => onChange(m ? `${year ?? latestYearWith(Number(m) - 1, new Date())}-${m}` : "");
  return (
    <span className="month-field row">
      <select aria-label="Up to month" value={month} onChange={(e) => pickMonth(e.target.value)}>
        <option value="">any month</option>
        {monthNames.map((name, i) => <option key={i} value={String(i + 1).padStart(2, "0")}>{name}</option>)}
      </select>
      {year !== null ? (
        <select aria-label="Year of the month" value={year} onChange={(e) => onChange(`${e.target.value}-${month}`)}>
          {years.map((y) => <option key={y} value={y}>{y}</option>)}
        </select>
      ) : null}
    </span>
  );
}
