// nlohmann's JSON writer and reader, compiled once in this library for both
// JSON types (and the reader for text held in a string or a view) rather
// than in every source batch that writes or reads JSON text: they are among
// the largest code such a batch would otherwise compile for itself, and a
// call to them costs nothing beside the work they do. Seen by the batches of
// every library (cmake/CvUnity.cmake) and by the readers of outside JSON;
// a file that does not see it compiles its own copy, as before.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace cv::platform::json_once {
using StringInput = decltype(nlohmann::detail::input_adapter(std::declval<const std::string&>()));
using ViewInput = decltype(nlohmann::detail::input_adapter(std::declval<std::string_view>()));
}  // namespace cv::platform::json_once

#define CV_JSON_ONCE(kind, J)                                                                          \
  kind template class nlohmann::detail::serializer<J>;                                                 \
  kind template class nlohmann::detail::json_sax_dom_parser<J>;                                        \
  kind template class nlohmann::detail::json_sax_dom_callback_parser<J>;                               \
  kind template class nlohmann::detail::lexer<J, cv::platform::json_once::StringInput>;                \
  kind template class nlohmann::detail::lexer<J, cv::platform::json_once::ViewInput>;                  \
  kind template class nlohmann::detail::parser<J, cv::platform::json_once::StringInput>;               \
  kind template class nlohmann::detail::parser<J, cv::platform::json_once::ViewInput>;

CV_JSON_ONCE(extern, nlohmann::json)
CV_JSON_ONCE(extern, nlohmann::ordered_json)
