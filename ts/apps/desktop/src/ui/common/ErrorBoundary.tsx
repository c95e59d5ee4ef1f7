// A failure while drawing replaces the page with its stack and a reload button.
import { Component, type ReactNode } from "react";

export class ErrorBoundary extends Component<{ children: ReactNode }, { error: unknown }> {
  state = { error: null as unknown };
  static getDerivedStateFromError(error: unknown) { return { error }; }
  render() {
    const e = this.state.error;
    if (e === null) return this.props.children;
    const text = e instanceof Error ? e.stack || e.message : String(e);
    return (
      <div className="crashed" role="alert">
        <h1>Corvane hit an error</h1>
        <pre>{text}</pre>
        <button className="primary" onClick={() => window.location.reload()}>Reload</button>
      </div>
    );
  }
}
