// Tools whose services are not part of this build yet: each says so rather
// than give a made-up answer.
#include "cv/core/mcp/handlers.h"

namespace cv::core::mcp {

#define CV_MCP_NOT_YET(tool) \
  ToolOutcome tool(Endpoint&, Engine&, const ToolContext&) { return not_available(#tool); }

CV_MCP_NOT_YET(stream_info)
CV_MCP_NOT_YET(read_stream)
CV_MCP_NOT_YET(branch_streams)
CV_MCP_NOT_YET(mark_detour)
CV_MCP_NOT_YET(review_status)
CV_MCP_NOT_YET(review_comments)
CV_MCP_NOT_YET(report_check)
CV_MCP_NOT_YET(check_policy)
CV_MCP_NOT_YET(personal_policy)
CV_MCP_NOT_YET(guide)

#undef CV_MCP_NOT_YET

}  // namespace cv::core::mcp
