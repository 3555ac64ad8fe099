"""Request dispatch: the control endpoint, then the request log and injected faults, then the
area (status page, WebDAV, OCS) that serves the path."""

import time

from avatars import Avatars
from bulkupload import BulkUpload
from collect import collect_of
from control import Control
from faults import HOLD_LIMIT_S
from frontpage import FrontPage
from groupfolders import groupfolders_of
from hovercard import ProfileIcons
from httpcore import DROP, BodyError, HttpError, Response
from icons import FileTypeIcons, Icons
from loginflow import login_flow_of
from ocs import Ocs
from polling import Polling
from push import PushArea
from statuspage import StatusPage
from updateserver import update_server_of
from webdav import WebDav
from webroot import webroot_of
from webviewlogin import web_view_login_of
from wipe import wipe_of


class NotFoundArea:
    @staticmethod
    def matches(path):
        return True

    def error_response(self, request, error):
        return Response(error.status, (error.message + "\n").encode("utf-8"),
                        list(error.headers), content_type="text/plain; charset=utf-8")

    def handle(self, request):
        raise HttpError(404, "Not found")


class App:
    def __init__(self, state):
        self.state = state
        self.control = Control(state)
        # Later features add their areas here (before the catch-all).
        dav = WebDav(state)
        self.areas = [StatusPage(state), Avatars(state), Icons(state), FileTypeIcons(state), ProfileIcons(state),
                      Polling(state), PushArea(state), BulkUpload(state, dav), dav, Ocs(state),
                      collect_of(state), wipe_of(state), login_flow_of(state), groupfolders_of(state), web_view_login_of(state), update_server_of(state), FrontPage(state),
                      NotFoundArea()]

    def handle(self, request):
        if self.control.matches(request.path):
            return self._serve(self.control, request)
        entry = self.state.recorder.start(request)
        status = 0
        try:
            response = self._handle_recorded(request)
            if response is DROP:
                # Let the client finish sending first, so that it sees a closed connection
                # rather than a failed write, and the log has the body's length.
                try:
                    request.body_reader.drain()
                except (HttpError, BodyError, OSError):
                    pass
            else:
                status = response.status
                self._finish_body(request, response)
            return response
        finally:
            self.state.recorder.finish(entry, request, status)

    @staticmethod
    def _finish_body(request, response):
        # Read what the handler left of the body so that the log has its length.
        try:
            if not request.body_reader.drain():
                response.close = True
        except HttpError:
            response.close = True

    def _handle_recorded(self, request):
        fault = self.state.faults.take(request.method, request.path, request.header("Depth"))
        webroot_of(self.state).strip(request)
        if fault is not None:
            if fault.delay_ms:
                time.sleep(fault.delay_ms / 1000.0)
            if fault.hold:
                fault.released.wait(HOLD_LIMIT_S)
            if fault.body_rate:
                request.body_reader.bytes_per_second = fault.body_rate
            if fault.drop_after_bytes is not None:
                request.body_reader.cut_off(fault.drop_after_bytes)
            if fault.drop:
                return DROP
            if fault.error:
                area = next(a for a in self.areas if a.matches(request.path))
                return area.error_response(request, HttpError(
                    fault.status, fault.message or "Injected failure", fault.exception,
                    fault.headers))
            if fault.status:
                response = Response(fault.status, fault.body, fault.headers)
                response.truncate_at = fault.truncate_at
                return response
        area = next(a for a in self.areas if a.matches(request.path))
        if self.state.in_maintenance() and not getattr(
                area, "serves_in_maintenance", lambda path: False)(request.path):
            return area.error_response(request, HttpError(
                503, "System in maintenance mode.", "ServiceUnavailable"))
        response = self._serve(area, request)
        if fault is not None and isinstance(response, Response):
            fault.spoil(response, request)
        return response

    @staticmethod
    def _serve(area, request):
        try:
            return area.handle(request)
        except HttpError as error:
            return area.error_response(request, error)
