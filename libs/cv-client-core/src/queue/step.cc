/*
 * Puts together the queue's branch name and a stream's label, and counts a step as a change unless
 * it is Idle or Note.
 */
#include "cv/core/queue/step.h"

namespace cv::core::queue {

std::string candidate_branch(const QueueFacts& facts) { return facts.queue_prefix + facts.branch; }

std::string stream_label(const sync::QueueEntry& entry) {
  return entry.title.empty() ? std::string("the stream") : "\u201c" + entry.title + "\u201d";
}

bool QueueStep::changed() const {
  return !std::holds_alternative<Idle>(value) && !std::holds_alternative<Note>(value);
}

}  // namespace cv::core::queue
