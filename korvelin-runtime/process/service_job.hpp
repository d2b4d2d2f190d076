#pragma once
// The service's kill-on-close binding. Linux has no job objects; what we
// guarantee instead: the service is the child subreaper of everything it
// starts, every child it starts joins through `join_service_job_in_child`
// (own process group, SIGKILL when the service thread that spawned it dies),
// so direct children end with the service however it ends. A descendant that
// leaves its process group and double-forks can escape.
#include <cstdint>
#include <optional>
#include <string_view>
#include <sys/types.h>

#include "korvelin-support/result.hpp"

namespace korvelin::runtime::process {

// The hard limits of the PDF text helper's binding.
struct JobLimits {
  std::uint64_t memory_bytes = 0;
  std::uint32_t cpu_seconds = 0;
  bool operator==(const JobLimits&) const = default;
};

// The step of a binding that failed, with the errno of the failed call.
enum class JobStep : std::uint8_t { Create, Configure, Assign };
struct JobFailure {
  JobStep step = JobStep::Create;
  int sys_errno = 0;
  bool operator==(const JobFailure&) const = default;
};

// Binds the calling process. Without limits: it becomes the subreaper of its
// descendants (create). With limits, additionally: CPU-time and address-space
// limits (configure) and a system-call filter that refuses every new process
// while threads stay allowed (assign), the stand-in for "one active process".
// Nothing is undone on failure: a subreaper mark or a lowered limit cannot
// harm the process that asked for it.
support::Result<void, JobFailure> enter_own_job(std::optional<JobLimits> limits);

// The outcome of the service's binding.
enum class ServiceJobStatus : std::uint8_t {
  DescendantBindingUnsupported = 0,  // before any binding has run
  JobCreateFailed = 1,
  JobConfigureFailed = 2,
  JobAssignFailed = 3,
  Bound = 4,
};

// "descendant_binding_unsupported", "job_create_failed", … ("bound" for Bound).
std::string_view service_job_status_name(ServiceJobStatus status);
// The display text of a failure status (empty for Bound).
std::string_view service_job_status_text(ServiceJobStatus status);

struct ServiceJobBinding {
  ServiceJobStatus status = ServiceJobStatus::DescendantBindingUnsupported;
  int sys_errno = 0;  // 0 when bound
  bool operator==(const ServiceJobBinding&) const = default;
};

// Runs `enter_own_job` without limits the first time it is called in the
// process and returns that stored outcome on every call, from any thread.
ServiceJobBinding bind_service_job();
// The stored outcome, or none before `bind_service_job` has run.
std::optional<ServiceJobBinding> service_job_binding();

struct PdfHelperJobBinding {
  JobLimits limits;
  bool bound = false;
  bool operator==(const PdfHelperJobBinding&) const = default;
};
// Runs `enter_own_job` with `limits` the first time; later calls return the
// first limits and outcome, whatever they pass.
PdfHelperJobBinding bind_pdf_helper_job(JobLimits limits);

// The child's half of the binding, for the code between fork and exec: its
// own process group, and SIGKILL when the spawning thread of `parent` ends.
// Async-signal-safe. Returns false when the parent had already gone, in which
// case the child must _exit at once.
bool join_service_job_in_child(pid_t parent);

}  // namespace korvelin::runtime::process
