#!/usr/bin/env python3
"""An independent reference for the sync formats: XChaCha20-Poly1305 (HChaCha20 + ChaCha20-Poly1305, RFC 8439
and the XChaCha draft), HKDF-SHA-256 (RFC 5869), X25519 (RFC 7748) and BIP-39, written out in plain Python.

Reads a JSON list of cases on standard input and writes a JSON list of results, one per case, in order.
"""
import base64
import gzip
import hashlib
import hmac
import json
import struct
import sys
import zlib

MASK = 0xFFFFFFFF


def rotl(v, c):
    return ((v << c) & MASK) | (v >> (32 - c))


def quarter(s, a, b, c, d):
    s[a] = (s[a] + s[b]) & MASK; s[d] = rotl(s[d] ^ s[a], 16)
    s[c] = (s[c] + s[d]) & MASK; s[b] = rotl(s[b] ^ s[c], 12)
    s[a] = (s[a] + s[b]) & MASK; s[d] = rotl(s[d] ^ s[a], 8)
    s[c] = (s[c] + s[d]) & MASK; s[b] = rotl(s[b] ^ s[c], 7)


def rounds(s):
    for _ in range(10):
        quarter(s, 0, 4, 8, 12); quarter(s, 1, 5, 9, 13); quarter(s, 2, 6, 10, 14); quarter(s, 3, 7, 11, 15)
        quarter(s, 0, 5, 10, 15); quarter(s, 1, 6, 11, 12); quarter(s, 2, 7, 8, 13); quarter(s, 3, 4, 9, 14)


CONSTANTS = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574]


def chacha_block(key, counter, nonce12):
    state = CONSTANTS + list(struct.unpack('<8L', key)) + [counter] + list(struct.unpack('<3L', nonce12))
    working = list(state)
    rounds(working)
    return struct.pack('<16L', *[(working[i] + state[i]) & MASK for i in range(16)])


def hchacha(key, nonce16):
    s = CONSTANTS + list(struct.unpack('<8L', key)) + list(struct.unpack('<4L', nonce16))
    rounds(s)
    return struct.pack('<8L', *(s[0:4] + s[12:16]))


def chacha_xor(key, counter, nonce12, data):
    out = bytearray()
    for i in range(0, len(data), 64):
        block = chacha_block(key, counter + i // 64, nonce12)
        out += bytes(a ^ b for a, b in zip(data[i:i + 64], block))
    return bytes(out)


def poly1305(key, msg):
    r = int.from_bytes(key[:16], 'little') & 0x0FFFFFFC0FFFFFFC0FFFFFFC0FFFFFFF
    s = int.from_bytes(key[16:], 'little')
    p = (1 << 130) - 5
    acc = 0
    for i in range(0, len(msg), 16):
        n = int.from_bytes(msg[i:i + 16] + b'\x01', 'little')
        acc = ((acc + n) * r) % p
    return ((acc + s) & ((1 << 128) - 1)).to_bytes(16, 'little')


def pad16(b):
    return b'\x00' * ((16 - len(b) % 16) % 16)


def xchacha_seal(key, nonce24, plain, ad):
    subkey = hchacha(key, nonce24[:16])
    nonce12 = b'\x00' * 4 + nonce24[16:]
    otk = chacha_block(subkey, 0, nonce12)[:32]
    ct = chacha_xor(subkey, 1, nonce12, plain)
    mac = ad + pad16(ad) + ct + pad16(ct) + struct.pack('<QQ', len(ad), len(ct))
    return ct + poly1305(otk, mac)


def xchacha_open(key, nonce24, sealed, ad):
    ct, tag = sealed[:-16], sealed[-16:]
    subkey = hchacha(key, nonce24[:16])
    nonce12 = b'\x00' * 4 + nonce24[16:]
    otk = chacha_block(subkey, 0, nonce12)[:32]
    mac = ad + pad16(ad) + ct + pad16(ct) + struct.pack('<QQ', len(ad), len(ct))
    if not hmac.compare_digest(poly1305(otk, mac), tag):
        raise ValueError('authentication failed')
    return chacha_xor(subkey, 1, nonce12, ct)


def hkdf(ikm, salt, info, length=32):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    out, t, i = b'', b'', 1
    while len(out) < length:
        t = hmac.new(prk, t + info + bytes([i]), hashlib.sha256).digest()
        out += t
        i += 1
    return out[:length]


P25519 = 2 ** 255 - 19


def x25519(k, u):
    k = bytearray(k)
    k[0] &= 248; k[31] &= 127; k[31] |= 64
    k = int.from_bytes(k, 'little')
    x1 = int.from_bytes(u, 'little') & ((1 << 255) - 1)
    x2, z2, x3, z3, swap = 1, 0, x1, 1, 0
    for t in reversed(range(255)):
        bit = (k >> t) & 1
        swap ^= bit
        if swap:
            x2, x3, z2, z3 = x3, x2, z3, z2
        swap = bit
        a = (x2 + z2) % P25519; aa = a * a % P25519
        b = (x2 - z2) % P25519; bb = b * b % P25519
        e = (aa - bb) % P25519
        c = (x3 + z3) % P25519; d = (x3 - z3) % P25519
        da = d * a % P25519; cb = c * b % P25519
        x3 = (da + cb) ** 2 % P25519
        z3 = x1 * (da - cb) ** 2 % P25519
        x2 = aa * bb % P25519
        z2 = e * (aa + 121665 * e) % P25519
    if swap:
        x2, x3, z2, z3 = x3, x2, z3, z2
    return (x2 * pow(z2, P25519 - 2, P25519) % P25519).to_bytes(32, 'little')


def mnemonic(entropy, words):
    bits = bin(int.from_bytes(entropy, 'big'))[2:].zfill(len(entropy) * 8)
    checksum = bin(hashlib.sha256(entropy).digest()[0])[2:].zfill(8)[:len(entropy) * 8 // 32]
    bits += checksum
    return ' '.join(words[int(bits[i:i + 11], 2)] for i in range(0, len(bits), 11))


def event_ad(c):
    return '|'.join([c['workspace'], c['entity'], c['entityId'], c['eventId'], c['hlc']]).encode()


def snapshot_ad(c):
    return '|'.join([c['workspace'], 'snapshot', c['snapshotId'], str(c['seq'])]).encode()


def gzip_level6(data):
    z = zlib.compressobj(6, zlib.DEFLATED, 31, 8, zlib.Z_DEFAULT_STRATEGY)
    return z.compress(data) + z.flush()


def run(c, words):
    op = c['op']
    if op == 'event_key':
        return hkdf(bytes.fromhex(c['root']), c['workspace'].encode(), c['info'].encode()).hex()
    if op == 'seal_event':
        key = hkdf(bytes.fromhex(c['root']), c['workspace'].encode(), b'quenval-event-v1')
        nonce = bytes.fromhex(c['nonce'])
        payload = c['payload'].encode()
        enc = 0
        if len(payload) > 4096:
            payload, enc = gzip_level6(payload), 1
        sealed = nonce + xchacha_seal(key, nonce, payload, event_ad(c))
        return {'ciphertext': base64.b64encode(sealed).decode(), 'enc': enc}
    if op == 'open_event':
        key = hkdf(bytes.fromhex(c['root']), c['workspace'].encode(), b'quenval-event-v1')
        raw = base64.b64decode(c['ciphertext'], validate=True)
        plain = xchacha_open(key, raw[:24], raw[24:], event_ad(c))
        if c['enc'] == 1:
            plain = gzip.decompress(plain)
        return plain.decode('utf-8')
    if op == 'seal_snapshot':
        key = hkdf(bytes.fromhex(c['root']), c['workspace'].encode(), b'quenval-snapshot-v1')
        nonce = bytes.fromhex(c['nonce'])
        sealed = nonce + xchacha_seal(key, nonce, bytes.fromhex(c['plain']), snapshot_ad(c))
        return base64.b64encode(sealed).decode()
    if op == 'open_snapshot':
        key = hkdf(bytes.fromhex(c['root']), c['workspace'].encode(), b'quenval-snapshot-v1')
        raw = base64.b64decode(c['ciphertext'], validate=True)
        return xchacha_open(key, raw[:24], raw[24:], snapshot_ad(c)).hex()
    if op == 'fingerprint':
        return hashlib.sha256(bytes.fromhex(c['root'])).hexdigest()
    if op == 'x25519_public':
        return x25519(bytes.fromhex(c['secret']), (9).to_bytes(32, 'little')).hex()
    if op == 'pair_key':
        shared = x25519(bytes.fromhex(c['secret']), bytes.fromhex(c['peer']))
        return hkdf(shared, c['pairId'].encode(), b'quenval-pair-v1').hex()
    if op == 'wrap':
        key, nonce = bytes.fromhex(c['pairKey']), bytes.fromhex(c['nonce'])
        return base64.b64encode(xchacha_seal(key, nonce, bytes.fromhex(c['root']), b'')).decode()
    if op == 'mnemonic':
        return mnemonic(bytes.fromhex(c['entropy']), words)
    raise ValueError('unknown case ' + op)


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        words = f.read().split()
    assert len(words) == 2048
    cases = json.load(sys.stdin)
    results = []
    for c in cases:
        try:
            results.append(run(c, words))
        except Exception as e:  # noqa: BLE001 - a failing case is a result the test compares
            results.append({'error': str(e)})
    json.dump(results, sys.stdout)


if __name__ == '__main__':
    main()
