#include "korvelin-runtime/process/service_job.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvelin::runtime::process {
namespace {

using support::fail;

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif

// Architectures without fork or vfork compare against a number no call has.
#ifdef __NR_fork
constexpr std::uint32_t kForkNr = __NR_fork;
#else
constexpr std::uint32_t kForkNr = 0xffffffff;
#endif
#ifdef __NR_vfork
constexpr std::uint32_t kVforkNr = __NR_vfork;
#else
constexpr std::uint32_t kVforkNr = 0xffffffff;
#endif

constexpr std::uint32_t kErrno(int err) { return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(err) & 0xffff); }

// Refuses fork, vfork and clone without CLONE_THREAD (EPERM), and clone3
// (ENOSYS, so the C library falls back to clone for new threads). A system
// call of another architecture ends the process: it could bypass the numbers.
int install_single_process_filter() {
  constexpr auto nr = offsetof(seccomp_data, nr);
  constexpr auto arch = offsetof(seccomp_data, arch);
  constexpr auto flags_low = offsetof(seccomp_data, args);  // little-endian low word of args[0]
  // Jump offsets count from the next instruction; the targets are the three
  // returns at the end (12: ENOSYS, 13: EPERM).
  const std::array<sock_filter, 14> program{{
      /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arch),
      /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      /* 2 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      /* 3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, nr),
      /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kForkNr, 8, 0),
      /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kVforkNr, 7, 0),
      /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 5, 0),
      /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
      /* 8 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      /* 9 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags_low),
      /* 10 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 2),
      /* 11 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      /* 12 */ BPF_STMT(BPF_RET | BPF_K, kErrno(ENOSYS)),
      /* 13 */ BPF_STMT(BPF_RET | BPF_K, kErrno(EPERM)),
  }};
  sock_fprog fprog{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) != 0) return errno;
  return 0;
}

struct StatusRow {
  std::string_view name;
  std::string_view text;
};

constexpr std::array<StatusRow, 5> kStatuses{{
    {"descendant_binding_unsupported",
     "binding started processes to this process's lifetime is not implemented on this platform"},
    {"job_create_failed", "could not create the kill-on-close child subreaper"},
    {"job_configure_failed", "could not configure the process limits to end its processes"},
    {"job_assign_failed", "could not place this process under its kill-on-close process filter"},
    {"bound", ""},
}};

std::once_flag service_once;
ServiceJobBinding service_binding;
std::atomic<bool> service_bound{false};  // set after service_binding is written

std::once_flag helper_once;
PdfHelperJobBinding helper_binding;

}  // namespace

support::Result<void, JobFailure> enter_own_job(std::optional<JobLimits> limits) {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return fail(JobFailure{JobStep::Create, errno});
  if (!limits) return {};
  const rlimit cpu{limits->cpu_seconds, limits->cpu_seconds};
  if (setrlimit(RLIMIT_CPU, &cpu) != 0) return fail(JobFailure{JobStep::Configure, errno});
  const rlimit memory{limits->memory_bytes, limits->memory_bytes};
  if (setrlimit(RLIMIT_AS, &memory) != 0) return fail(JobFailure{JobStep::Configure, errno});
  if (int err = install_single_process_filter(); err != 0) return fail(JobFailure{JobStep::Assign, err});
  return {};
}

std::string_view service_job_status_name(ServiceJobStatus status) {
  return kStatuses[static_cast<std::size_t>(status)].name;
}

std::string_view service_job_status_text(ServiceJobStatus status) {
  return kStatuses[static_cast<std::size_t>(status)].text;
}

ServiceJobBinding bind_service_job() {
  std::call_once(service_once, [] {
    auto entered = enter_own_job(std::nullopt);
    if (entered) {
      service_binding = ServiceJobBinding{ServiceJobStatus::Bound, 0};
    } else {
      constexpr std::array<ServiceJobStatus, 3> by_step{
        ServiceJobStatus::JobCreateFailed, ServiceJobStatus::JobConfigureFailed, ServiceJobStatus::JobAssignFailed};
      service_binding = ServiceJobBinding{by_step[static_cast<std::size_t>(entered.error().step)],
                                          entered.error().sys_errno};
    }
    service_bound.store(true, std::memory_order_release);
  });
  return service_binding;
}

std::optional<ServiceJobBinding> service_job_binding() {
  if (!service_bound.load(std::memory_order_acquire)) return std::nullopt;
  return service_binding;
}

PdfHelperJobBinding bind_pdf_helper_job(JobLimits limits) {
  std::call_once(helper_once, [&] {
    helper_binding = PdfHelperJobBinding{limits, enter_own_job(limits).has_value()};
  });
  return helper_binding;
}

bool join_service_job_in_child(pid_t parent) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  // The parent may have died before the death signal was armed.
  return getppid() == parent;
}

}  // namespace korvelin::runtime::process
