// Binary files of the diff view: images side by side, other files as hex.
import { useCallback, useEffect, useState } from "react";
import { errorText, useApp } from "../../state/app";
import { hexRows, imageType, isImage } from "../../lib/patch";
import type { FileDiff } from "../../lib/diffModel";

const HEX_CHUNK = 4096;

function HexView({ read, blob, size }: { read: (offset: number) => Promise<{ size: number; bytes: Uint8Array }>; blob: string; size: number | null }) {
  const [rows, setRows] = useState<{ at: string; hex: string; text: string }[]>([]);
  const [next, setNext] = useState(0);
  const [total, setTotal] = useState<number | null>(size);
  const more = useCallback(async (offset: number) => {
    const r = await read(offset);
    setTotal(r.size);
    setRows((old) => [...old, ...hexRows(r.bytes, offset)]);
    setNext(offset + r.bytes.length);
  }, [read]);
  useEffect(() => { setRows([]); setNext(0); void more(0); }, [blob, more]);
  return (
    <div className="hex-view">
      <pre className="hex" aria-label="Bytes">{rows.map((r) => `${r.at}  ${r.hex.padEnd(47)}  ${r.text}`).join("\n")}</pre>
      {total !== null && next < total ? <button className="link small" onClick={() => void more(next)}>More bytes ({(total - next).toLocaleString()} left)</button> : null}
    </div>
  );
}

export function BinaryBlock({ file, addr }: { file: FileDiff; addr: Record<string, string> }) {
  const app = useApp();
  const read = useCallback((blob: string) => (offset: number) =>
    app.backend.call<{ size: number; bytes: Uint8Array }>("file_bytes", { ...addr, submodule: file.submodule, blob, offset, length: HEX_CHUNK }),
  [app.backend, addr, file.submodule]);
  const [urls, setUrls] = useState<{ old: string | null; new: string | null }>({ old: null, new: null });
  const [change, setChange] = useState<string | null>(null);
  useEffect(() => {
    if (!isImage(file.path)) return;
    let alive = true;
    const made: string[] = [];
    const load = async (blob: string | null) => {
      if (!blob) return null;
      const whole = await app.backend.call<{ size: number; bytes: Uint8Array }>("file_bytes", { ...addr, submodule: file.submodule, blob, offset: 0, length: 33554432 });
      const url = URL.createObjectURL(new Blob([whole.bytes as BlobPart], { type: imageType(file.path) }));
      made.push(url);
      return url;
    };
    void Promise.all([load(file.oldBlob), load(file.newBlob)]).then(([o, n]) => { if (alive) setUrls({ old: o, new: n }); }, () => {});
    return () => { alive = false; made.forEach((u) => URL.revokeObjectURL(u)); };
  }, [app.backend, addr, file]);
  const findChange = async () => {
    if (!file.oldBlob || !file.newBlob) return;
    try {
      const r = await app.backend.call<[number, number] | null>("file_change", { ...addr, submodule: file.submodule, old: file.oldBlob, new: file.newBlob, from: 0 });
      setChange(r ? `The versions first differ in bytes ${r[0].toLocaleString()} to ${r[1].toLocaleString()}.` : "The versions hold the same bytes.");
    } catch (e) { setChange(errorText(e)); }
  };
  if (isImage(file.path)) {
    return (
      <div className="image-compare">
        {file.oldBlob ? <figure><figcaption>Before</figcaption>{urls.old ? <img alt={`${file.path} before`} src={urls.old} /> : null}</figure> : null}
        {file.newBlob ? <figure><figcaption>After</figcaption>{urls.new ? <img alt={`${file.path} after`} src={urls.new} /> : null}</figure> : null}
      </div>
    );
  }
  const blob = file.newBlob ?? file.oldBlob;
  return (
    <div className="binary">
      <p className="muted small">A binary file.{file.oldBlob && file.newBlob ? <> <button className="link small" onClick={() => void findChange()}>Where do they differ?</button></> : null}</p>
      {change ? <p className="small">{change}</p> : null}
      {blob ? <HexView read={read(blob)} blob={blob} size={null} /> : null}
    </div>
  );
}
