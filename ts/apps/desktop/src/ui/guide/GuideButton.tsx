// The sidebar's "?" button: shows or hides the user guide.
import { toggleGuide, useGuideShown } from "../../state/guide";

export function GuideButton() {
  const shown = useGuideShown();
  return (
    <button className={`icon guide-button${shown ? " active" : ""}`} title="User guide" aria-label="User guide" aria-pressed={shown}
      onClick={toggleGuide}>?</button>
  );
}
