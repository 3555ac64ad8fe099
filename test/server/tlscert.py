"""A self-signed certificate for serving HTTPS on 127.0.0.1, made at start-up with Debian's
python3-cryptography. Tests trust it by reading the certificate file."""

import datetime
import ipaddress
import os
import ssl

CERT_NAME = "cert.pem"
KEY_NAME = "key.pem"


def self_signed_ca(key, common_name, days, extensions=()):
    """A self-signed CA certificate for key, valid from yesterday for days, with the given
    (extension, critical) pairs besides the basic constraints."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes
    from cryptography.x509.oid import NameOID

    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (
        x509.CertificateBuilder()
        .subject_name(name)
        .issuer_name(name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=days))
    )
    for extension, critical in extensions:
        builder = builder.add_extension(extension, critical=critical)
    builder = builder.add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
    return builder.sign(key, hashes.SHA256())


def make_certificate(folder):
    """Writes cert.pem and key.pem (owner-only) into folder; returns their paths."""
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ec

    os.makedirs(folder, mode=0o700, exist_ok=True)
    key = ec.generate_private_key(ec.SECP256R1())
    cert = self_signed_ca(key, "twc-testserver", 30, [(x509.SubjectAlternativeName([
        x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]), False)])
    cert_path = os.path.join(folder, CERT_NAME)
    key_path = os.path.join(folder, KEY_NAME)
    fd = os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    return cert_path, key_path


def server_context(folder, client_ca=None, client_required=False):
    """With client_ca (a PEM file) clients may present a certificate issued by it (with
    client_required they must, else the handshake fails); the connection's peer certificate
    then names them (see peer_name)."""
    cert_path, key_path = make_certificate(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_path, key_path)
    if client_ca:
        context.verify_mode = ssl.CERT_REQUIRED if client_required else ssl.CERT_OPTIONAL
        context.load_verify_locations(client_ca)
        if client_required:
            # The test's own calls (the control endpoint among them) present the server's
            # certificate, which is therefore accepted as a client's as well.
            context.load_verify_locations(cert_path)
        # A resumed session reports the certificate of the connection it came from: every
        # connection shows its own, or none.
        context.options |= ssl.OP_NO_TICKET
        context.num_tickets = 0
    return context


def peer_name(connection):
    """The common name of the client certificate the connection presented ("" for none)."""
    getpeercert = getattr(connection, "getpeercert", None)
    certificate = getpeercert() if getpeercert else None
    for rdn in (certificate or {}).get("subject", ()):
        for key, value in rdn:
            if key == "commonName":
                return value
    return ""
