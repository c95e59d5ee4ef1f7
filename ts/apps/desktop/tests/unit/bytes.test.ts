import { describe, expect, test } from "vitest";
import {
  addRange, byteRow, chunksFor, firstShown, imageType, isDrawing, MOST_HEIGHT, nextKnown, previousKnown, rowBytes, scrollFor, scrollHeight, sizeText, stepStatus, type Range,
} from "../../src/lib/bytes";

describe("binary files", () => {
  test.each([
    [1, "1 byte"], [0, "0 bytes"], [1023, "1023 bytes"], [1024, "1.0 KB"], [10239, "10.0 KB"], [10240, "10 KB"],
    [1024 * 1024 - 1, "1023 KB"], [20 * 1024 * 1024, "20.0 MB"],
  ])("%i bytes are written %s", (n, text) => { expect(sizeText(n)).toBe(text); });

  test("pictures and drawings by their extension", () => {
    expect(["a.PNG", "b.apng", "c.jpeg", "d.jpg", "e.ico", "f.svg", "g.txt", "png"].map(imageType))
      .toEqual(["image/png", "image/apng", "image/jpeg", "image/jpeg", "image/x-icon", null, null, null]);
    expect([isDrawing("x/y.SVG"), isDrawing("y.png")]).toEqual([true, false]);
  });

  test("a row of bytes: offset, hex, characters and the bytes that differ from the other side", () => {
    const mine = new Uint8Array([0x41, 0x00, 0x7e, 0x7f, ...Array(12).fill(0x61)]);
    const theirs = new Uint8Array([0x41, 0x01, 0x7e]);
    const r = byteRow(2, mine, theirs, true);
    expect(r.offset).toBe("00000020");
    expect(r.cells.slice(0, 4)).toEqual(["41", "00", "7e", "7f"]);
    expect(r.text).toBe("A·~·" + "a".repeat(12));
    expect(r.differs.slice(0, 5)).toEqual([false, true, false, true, true]);
    expect(byteRow(2, mine, theirs, false).any).toBe(false);
    expect(byteRow(0, null, null, true).cells).toEqual(Array(16).fill("··"));
  });

  test("rows come from the chunks held; past a side's end a row is empty", () => {
    const chunks = new Map([[1, new Uint8Array(16384).fill(7)]]);
    expect(rowBytes(1024, 20000, chunks)?.length).toBe(16);
    expect(rowBytes(0, 20000, chunks)).toBeNull();
    expect(rowBytes(1249, 20000, chunks)?.length).toBe(16);
    expect(rowBytes(1250, 20000, chunks)?.length).toBe(0);
    expect(chunksFor(1020, 25)).toEqual([0, 1]);
    expect(chunksFor(0, 24)).toEqual([0]);
  });

  test("a short file scrolls row by row; a 300 MB one maps its capped height onto all its rows", () => {
    expect(firstShown(18 * 5 + 7, 100)).toEqual({ row: 5, within: 7 });
    expect(scrollFor(50, 100)).toBe(50 * 18);
    expect(scrollFor(99, 100)).toBe(76 * 18);
    const rows = Math.ceil((300 * 1024 * 1024) / 16);
    expect(scrollHeight(rows)).toBe(MOST_HEIGHT);
    const end = MOST_HEIGHT - 24 * 18;
    expect(firstShown(end, rows).row).toBe(rows - 24);
    expect(firstShown(end / 2, rows).row).toBe(Math.round((rows - 24) / 2));
    const y = scrollFor(rows / 2, rows);
    expect(Math.abs(firstShown(y, rows).row - rows / 2)).toBeLessThanOrEqual(1);
  });

  test("stepping through known ranges, and what the bar says", () => {
    let known: Range[] = [];
    for (const r of [[300, 310], [40, 48], [300, 310]] as Range[]) known = addRange(known, r);
    expect(known).toEqual([[40, 48], [300, 310]]);
    expect(nextKnown(known, [40, 48], 0)).toEqual([300, 310]);
    expect(nextKnown(known, [300, 310], 0)).toBeNull();
    expect(nextKnown(known, null, 100)).toEqual([300, 310]);
    expect(previousKnown(known, [300, 310], 0)).toEqual([40, 48]);
    expect(previousKnown(known, [40, 48], 0)).toBeNull();
    expect(stepStatus(true, null, null)).toBe("The bytes are the same in both.");
    expect(stepStatus(false, [0x1f0, 0x1f4], null)).toBe("Change at 000001f0, 4 bytes");
    expect(stepStatus(false, [0x1f0, 0x1f4], 0x1f4)).toBe("Change at 000001f0, 4 bytes. No more after it.");
    expect(stepStatus(false, null, 800)).toBe("No more changes after this.");
  });
});
