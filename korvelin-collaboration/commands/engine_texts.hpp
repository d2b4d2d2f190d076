#pragma once
// Texts the engine's commands leave in the document.
#include <string_view>

namespace korvelin::collab::commands::engine_texts {

inline constexpr std::string_view restart_mcp_cancelled = "原 Lab owner 已结束，旧调用不重放；未保存的结果仍未知。";
inline constexpr std::string_view restart_question_closed = "原生进程已结束，旧提问已保留。";
inline constexpr std::string_view reopen_unknown = "原 Lab owner 已结束，原调用的结果或回流记录未保存。";
inline constexpr std::string_view scope_stopped = "用户或主控停止了发起请求的工作范围。";
inline constexpr std::string_view recovery_checked = "用户已核对旧会话和工具调用副作用，旧请求不重放。";
inline constexpr std::string_view stopped_question = "停止或取消已生效，此原生请求不再接受答复。";
inline constexpr std::string_view native_refusal = "用户选择不回答";
inline constexpr std::string_view native_request_ended = "原生请求已结束。";
inline constexpr std::string_view native_turn_gone = "原生请求所属轮次已停止、取消或失效；答复不会投递到其他轮次。";
inline constexpr std::string_view session_closed_mcp = "发起会话被停止或仍有未确认结束的轮次。";
inline constexpr std::string_view session_closed_question = "原生进程已关闭，不能继续回答此请求。";
inline constexpr std::string_view turn_ended_question = "原生轮次已结束，不能继续回答此请求。";
inline constexpr std::string_view parked_run_stopped = "用户或主控已结束此运行；原问题保留在任务记录中。";
inline constexpr std::string_view compaction_stopped = "用户已停止上下文压缩，当前上下文已保留。";

}  // namespace korvelin::collab::commands::engine_texts
