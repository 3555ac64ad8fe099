"""The end-to-end-encryption app's key API below
/ocs/v2.php/apps/end_to_end_encryption/api/<v1|v2>/ (and the same below /ocs/v1.php/):

  GET    public-key           the user's own certificate: "public-keys": {user: PEM}; 404
                              while the user has none. With the query item users (a JSON
                              array of ids): the certificates of those of them that have one
                              (404 when none has)
  POST   public-key           form field csr: a PEM certificate request naming the user (CN),
                              signed by the server's CA key: "public-key": PEM; 409 when the
                              user has a certificate already, 400 for a request that is not
                              valid or names somebody else
  PUT    public-key           form field publicKey: a certificate made elsewhere (a hardware
                              token's), kept as it is; 409 when the user has one already
  DELETE public-key           forgets the user's certificate
  GET    private-key          "private-key": the protected private key as stored; 404 if none
  POST   private-key          form field privateKey: stores it; 409 when one is stored already
  DELETE private-key          forgets it
  GET    server-key           "public-key": the PEM public key of the server's CA key

The CA key is made (RSA 2048, with Debian's python3-cryptography) when it is first needed and
kept for the life of the process; the users' keys go with a reset. Tests plant or read keys
through the control endpoint (control.py)."""

import datetime
import json
import threading
import urllib.parse

import tlscert
from httpcore import HttpError

API_PREFIX = "apps/end_to_end_encryption/api/"
VERSIONS = ("v1", "v2")
MAX_FORM = 1024 * 1024
CA_NAME = "Vantory test server CA"


def endpoints():
    """The OCS endpoint paths this module serves, below the OCS root."""
    return [API_PREFIX + version + "/" + name for version in VERSIONS
            for name in ("public-key", "private-key", "server-key")]


def capability():
    return {"enabled": True, "api-version": "2.0"}


class Keys:
    def __init__(self):
        self._lock = threading.Lock()
        self._certificates = {}  # user -> PEM text
        self._private_keys = {}  # user -> protected text as the client sent it
        self._ca_key = None
        self._ca_certificate = None

    def reset(self):
        with self._lock:
            self._certificates.clear()
            self._private_keys.clear()

    # -- the server's own CA ----------------------------------------------------------------

    def _ca(self):
        from cryptography.hazmat.primitives.asymmetric import rsa

        with self._lock:
            if self._ca_key is None:
                key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
                self._ca_certificate = tlscert.self_signed_ca(key, CA_NAME, 3650)
                self._ca_key = key
            return self._ca_key, self._ca_certificate

    def server_public_key_pem(self):
        from cryptography.hazmat.primitives import serialization

        key, _ = self._ca()
        return key.public_key().public_bytes(
            serialization.Encoding.PEM,
            serialization.PublicFormat.SubjectPublicKeyInfo).decode("ascii")

    def ca_certificate_pem(self):
        from cryptography.hazmat.primitives import serialization

        _, certificate = self._ca()
        return certificate.public_bytes(serialization.Encoding.PEM).decode("ascii")

    def _issue(self, subject, public_key, signed=True, private_key=None):
        """A certificate for subject and public_key: signed by the CA, or self-signed with
        private_key."""
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization

        ca_key, ca_certificate = self._ca()
        now = datetime.datetime.now(datetime.timezone.utc)
        builder = (
            x509.CertificateBuilder()
            .subject_name(subject)
            .issuer_name(ca_certificate.subject if signed else subject)
            .public_key(public_key)
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=365)))
        certificate = builder.sign(ca_key if signed else private_key, hashes.SHA256())
        return certificate.public_bytes(serialization.Encoding.PEM).decode("ascii")

    # -- the users' keys --------------------------------------------------------------------

    def certificate(self, user):
        with self._lock:
            return self._certificates.get(user)

    def private_key(self, user):
        with self._lock:
            return self._private_keys.get(user)

    def set_certificate(self, user, pem):
        with self._lock:
            if pem is None:
                self._certificates.pop(user, None)
            else:
                self._certificates[user] = pem

    def set_private_key(self, user, text):
        with self._lock:
            if text is None:
                self._private_keys.pop(user, None)
            else:
                self._private_keys[user] = text

    def _store_new(self, table, user, value):
        with self._lock:
            if user in table:
                raise HttpError(409, "Key already exists")
            table[user] = value

    def sign_request(self, user, csr_pem):
        from cryptography import x509
        from cryptography.x509.oid import NameOID

        try:
            csr = x509.load_pem_x509_csr(csr_pem.encode("utf-8"))
        except ValueError:
            raise HttpError(400, "The certificate request is not valid")
        if not csr.is_signature_valid:
            raise HttpError(400, "The certificate request's signature is not valid")
        names = csr.subject.get_attributes_for_oid(NameOID.COMMON_NAME)
        if len(names) != 1 or names[0].value != user:
            raise HttpError(400, "The certificate request does not name the user")
        pem = self._issue(csr.subject, csr.public_key())
        self._store_new(self._certificates, user, pem)
        return pem

    def make_identity(self, user, common_name, signed):
        """A new RSA key and a certificate naming common_name, signed by the CA or
        self-signed, kept as the user's certificate: (certificate PEM, private key PEM)."""
        from cryptography import x509
        from cryptography.hazmat.primitives import serialization
        from cryptography.hazmat.primitives.asymmetric import rsa
        from cryptography.x509.oid import NameOID

        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        subject = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Vantory"),
                             x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
        pem = self._issue(subject, key.public_key(), signed=signed, private_key=key)
        self.set_certificate(user, pem)
        key_pem = key.private_bytes(serialization.Encoding.PEM,
                                    serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()).decode("ascii")
        return pem, key_pem

    # -- the OCS answers --------------------------------------------------------------------

    def answer(self, request, user, name):
        """The "data" of the OCS answer for the endpoint name."""
        handlers = {
            ("GET", "public-key"): self._get_public_key,
            ("POST", "public-key"): self._sign_public_key,
            ("PUT", "public-key"): self._put_public_key,
            ("DELETE", "public-key"): self._delete_public_key,
            ("GET", "private-key"): self._get_private_key,
            ("POST", "private-key"): self._post_private_key,
            ("DELETE", "private-key"): self._delete_private_key,
            ("GET", "server-key"): self._get_server_key,
        }
        handler = handlers.get((request.method, name))
        if handler is None:
            raise HttpError(405, "Method not allowed")
        return handler(request, user.name)

    @staticmethod
    def _form_field(request, field):
        body = request.read_body(MAX_FORM) or b""
        try:
            form = urllib.parse.parse_qs(body.decode("utf-8"), keep_blank_values=True,
                                         strict_parsing=False)
        except UnicodeDecodeError:
            raise HttpError(400, "The form is not UTF-8")
        values = form.get(field)
        if not values or not values[0]:
            raise HttpError(400, "The form field %s is missing" % field)
        return values[0]

    def _get_public_key(self, request, user):
        users = request.query_value("users")
        if users is None:
            pem = self.certificate(user)
            if pem is None:
                raise HttpError(404, "Could not find the public key belonging to %s" % user)
            return {"public-keys": {user: pem}}
        try:
            wanted = json.loads(users)
        except ValueError:
            raise HttpError(400, "users is a JSON array of user ids")
        if not isinstance(wanted, list) or not all(isinstance(u, str) for u in wanted):
            raise HttpError(400, "users is a JSON array of user ids")
        found = {}
        for name in wanted:
            pem = self.certificate(name)
            if pem is not None:
                found[name] = pem
        if not found:
            raise HttpError(404, "Could not find the public keys")
        return {"public-keys": found}

    def _sign_public_key(self, request, user):
        return {"public-key": self.sign_request(user, self._form_field(request, "csr"))}

    def _put_public_key(self, request, user):
        from cryptography import x509

        pem = self._form_field(request, "publicKey")
        try:
            x509.load_pem_x509_certificate(pem.encode("utf-8"))
        except ValueError:
            raise HttpError(400, "The certificate is not valid")
        self._store_new(self._certificates, user, pem)
        return {"public-key": pem}

    def _delete_public_key(self, request, user):
        self.set_certificate(user, None)
        return []

    def _get_private_key(self, request, user):
        text = self.private_key(user)
        if text is None:
            raise HttpError(404, "Private key not found")
        return {"private-key": text}

    def _post_private_key(self, request, user):
        text = self._form_field(request, "privateKey")
        self._store_new(self._private_keys, user, text)
        return {"private-key": text}

    def _delete_private_key(self, request, user):
        self.set_private_key(user, None)
        return []

    def _get_server_key(self, request, user):
        return {"public-key": self.server_public_key_pem()}


def keys_of(state):
    keys = getattr(state, "e2e_keys", None)
    if keys is None:
        keys = state.e2e_keys = Keys()
    return keys


def handler_for(state, endpoint):
    """An OCS endpoint handler (request, user) for one of endpoints()."""
    name = endpoint.rsplit("/", 1)[1]
    return lambda request, user: keys_of(state).answer(request, user, name)
