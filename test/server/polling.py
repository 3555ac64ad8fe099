"""Asynchronous uploads: a PUT that asks for lazy operations ("TW-LazyOps: true") is answered
with 202 and a "TW-JobStatus-Location"; the client then polls that location until the answer
is final. The answer is a JSON object: "status" ("init", "started", "finished" or "error"),
"errorCode", "fileId" and "ETag" (finished), "errorMessage" (error).

A job is worked off when its body has arrived; tests may make the first polls of new jobs
answer "started" (see set_started_answers) to see the client ask again."""

import itertools
import json
import threading

from httpcore import HttpError, Response

PREFIX = "/remote.php/dav/job-status/"


class Jobs:
    def __init__(self):
        self._lock = threading.Lock()
        self._jobs = {}
        self._ids = itertools.count(1)
        self.started_answers = 0

    def add(self, user, result):
        with self._lock:
            job_id = "%d" % next(self._ids)
            self._jobs[job_id] = {"user": user, "result": result, "pending": self.started_answers}
            return job_id

    def answer(self, user, job_id):
        with self._lock:
            job = self._jobs.get(job_id)
            if job is None or job["user"] != user:
                return None
            if job["pending"] > 0:
                job["pending"] -= 1
                return {"status": "started"}
            return job["result"]


def jobs_of(state):
    jobs = getattr(state, "poll_jobs", None)
    if jobs is None:
        jobs = state.poll_jobs = Jobs()
    return jobs


def wants_async(request):
    return (request.header("TW-LazyOps") or "").strip().lower() == "true"


def complete_later(state, request, user, work):
    """Runs the upload's last step and keeps its outcome for the poll location."""
    try:
        response = work()
        result = {"status": "finished", "errorCode": response.status,
                  "fileId": response.header("TW-FileId") or "",
                  "ETag": response.header("ETag") or ""}
    except HttpError as e:
        result = {"status": "error", "errorCode": e.status, "errorMessage": e.message}
    job_id = jobs_of(state).add(user.name, result)
    r = Response(202)
    r.add_header("TW-JobStatus-Location", PREFIX + job_id)
    return r


class Polling:
    def __init__(self, state):
        self.state = state

    @staticmethod
    def matches(path):
        return path.startswith(PREFIX)

    def error_response(self, request, error):
        headers = list(error.headers)
        if error.status == 401:
            headers.append(("WWW-Authenticate", self.state.users.challenge()))
        return Response(error.status, json.dumps({"message": error.message}).encode("utf-8"),
                        headers, content_type="application/json; charset=utf-8")

    def handle(self, request):
        user = self.state.authenticate(request)
        if request.method != "GET":
            raise HttpError(405, "Only GET is allowed here")
        answer = jobs_of(self.state).answer(user.name, request.path[len(PREFIX):])
        if answer is None:
            raise HttpError(404, "No such job")
        return Response(200, json.dumps(answer).encode("utf-8"),
                        content_type="application/json; charset=utf-8")
