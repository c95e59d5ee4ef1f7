#include "cv/model/hlc.h"

#include "record_codec.h"

namespace cv::model {
namespace detail {
template <>
struct Schema<Hlc> {
  static constexpr std::string_view name = "struct Hlc";
  static constexpr auto fields = std::make_tuple(req("wall_ms", &Hlc::wall_ms),
                                                 req("counter", &Hlc::counter));
};
}  // namespace detail

void Hlc::encode(cbor::Writer& w) const { detail::write_record(w, *this); }

cbor::ReadResult<Hlc> Hlc::decode(cbor::Reader& r) {
  Hlc h;
  CV_TRY(detail::read_record(r, h));
  return h;
}

}  // namespace cv::model
