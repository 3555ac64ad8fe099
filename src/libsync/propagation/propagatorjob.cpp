/*
 * Supplies the pieces every propagation job shares: the link back to the propagator, a default
 * abort for a job with nothing in flight, and the mapping from Qt network errors to the coarse
 * error category that jobs report. Concrete jobs override abort when they hold requests that must
 * be stopped.
 */
#include "propagation/propagatorjob.h"

#include "propagation/tallowinpropagator.h"

namespace TWC {

PropagatorJob::PropagatorJob(TallowinPropagator *propagator)
    : _propagator(propagator)
{
}

TallowinPropagator *PropagatorJob::propagator() const
{
    // Null once the propagator is destroyed, because the QPointer clears itself; the composite
    // checks for that before handing a finished child over for deletion.
    return _propagator.data();
}

void PropagatorJob::abort(AbortType abortType)
{
    // There is nothing to stop here, so the abort completes at once; an asynchronous abort still
    // emits abortFinished so a composite counting its children's answers reaches zero, while a
    // synchronous abort emits nothing.
    if (abortType == AbortType::Asynchronous) {
        emit abortFinished();
    }
}

ErrorCategory PropagatorJob::errorCategoryFromNetworkError(QNetworkReply::NetworkError error)
{
    // Only connection drops that may pass are NetworkError; refused, timed-out, proxy, content,
    // protocol and server errors all count as GenericError.
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return ErrorCategory::NetworkError;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return ErrorCategory::GenericError;
    default:
        // Codes not listed, NoError among them, give NoError.
        return ErrorCategory::NoError;
    }
}

} // namespace TWC

#include "moc_propagatorjob.cpp"
