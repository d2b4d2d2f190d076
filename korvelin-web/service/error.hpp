#pragma once
// The service's one error: every refusal and failure of the service's logic,
// by kind, without any HTTP form. The collaboration and application kinds
// that the service passes on are carried as they are. The routes turn each
// kind into its API code, message and status in one mapping function.
#include <cstdint>
#include <iosfwd>

#include "korvelin-vocab/application_error.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::web::service {

class ServiceError {
 public:
  // Declared order matters: it is the order of the routes' table.
  enum class Kind : std::uint8_t {
    InvalidRequest,  // a request that breaks its rules
    NotFound,        // no such record or route
    Storage,         // state that cannot be read or saved
    Busy,            // state busy for now
    ServiceStopping, // the service takes no new state-changing work
    ProjectNotOpen,  // the project named is not open
    // The directory picker.
    PickerStopping,
    PickerUnsupported,
    PickerBusy,
    // The shutdown protocol.
    RequestServiceMismatch,  // a shutdown request for another run of the service
    ServiceMismatch,         // a finish or retry for another run
    OtherShutdownAccepted,
    ShutdownCommandReused,
    ServiceExiting,
    ShutdownScopeChanged,
    ShutdownStillClosing,
    NoShutdownYet,
    ReadinessShutdownUnconfirmed,
    ShutdownUnconfirmed,
    AcknowledgementDiffers,
    RetryNotAllowed,
    // Carried kinds of the layers below.
    Collaboration,
    Application,
  };
  using enum Kind;
  static constexpr std::size_t kind_count = 23;

  constexpr ServiceError(Kind kind) : kind_(kind) {}
  static ServiceError collaboration(vocab::CollaborationErrorKind kind);
  static ServiceError application(vocab::ApplicationError error);

  Kind kind() const { return kind_; }
  // The carried kinds (meaningless for other kinds).
  vocab::CollaborationErrorKind collaboration_kind() const { return collaboration_; }
  vocab::ApplicationError application_error() const { return application_; }

  bool operator==(const ServiceError&) const = default;
  friend void PrintTo(const ServiceError& error, std::ostream* os);

 private:
  Kind kind_;
  vocab::CollaborationErrorKind collaboration_ = vocab::CollaborationErrorKind::Storage;
  vocab::ApplicationError application_ = vocab::ApplicationError::Storage;
};

}  // namespace korvelin::web::service
