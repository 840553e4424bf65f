// This machine's own certificate for the LAN route: made once (ECDSA P-256)
// and kept in the support folder, the key private, so that its fingerprint,
// which paired phones pin, stays the same across restarts.

import 'reflect-metadata';
import * as x509 from '@peculiar/x509';
import { createHash, createPrivateKey, randomBytes, webcrypto, X509Certificate } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import { PRIVATE_FILE_MODE, writeFileAtomically } from '../private-files.js';

x509.cryptoProvider.set(webcrypto);

export const CERT_FILE = 'lan-cert.pem';
export const KEY_FILE = 'lan-key.pem';

/** How long the certificate is valid; phones pin it rather than judge its dates. */
export const CERT_LIFE_MS = 20 * 365 * 24 * 60 * 60 * 1000;

const ALGORITHM = { name: 'ECDSA', namedCurve: 'P-256', hash: 'SHA-256' };

/**
 * @param {string} pem A certificate
 * @return {string} SHA-256 of its DER, in lower-case hex: the link's `fp`
 */
export function fingerprintOf(pem) {
  return createHash('sha256').update(new X509Certificate(pem).raw).digest('hex');
}

/**
 * The names a certificate is made for: `<hostname>.local` and the addresses.
 *
 * @param {string} hostname
 * @param {Array<string>} addresses
 */
export function subjectNames(hostname, addresses) {
  const label = hostname.split('.')[0].replace(/[^A-Za-z0-9-]/g, '-') || 'tidewatch';
  return [{ type: 'dns', value: `${label}.local` }, ...addresses.filter((a) => net.isIP(a)).map((value) => ({ type: 'ip', value }))];
}

async function makeCertificate(hostname, addresses, now) {
  const keys = await webcrypto.subtle.generateKey(ALGORITHM, true, ['sign', 'verify']);
  const names = subjectNames(hostname, addresses);
  const certificate = await x509.X509CertificateGenerator.createSelfSigned({
    // Positive, as the encoding wants: the first bit clear.
    serialNumber: `01${randomBytes(15).toString('hex')}`,
    name: `CN=${names[0].value}`,
    notBefore: new Date(now - 24 * 60 * 60 * 1000),
    notAfter: new Date(now + CERT_LIFE_MS),
    signingAlgorithm: ALGORITHM,
    keys,
    extensions: [
      new x509.BasicConstraintsExtension(false, undefined, true),
      new x509.KeyUsagesExtension(x509.KeyUsageFlags.digitalSignature, true),
      new x509.ExtendedKeyUsageExtension([x509.ExtendedKeyUsage.serverAuth]),
      new x509.SubjectAlternativeNameExtension(names),
    ],
  });
  const der = Buffer.from(await webcrypto.subtle.exportKey('pkcs8', keys.privateKey));
  const key = `-----BEGIN PRIVATE KEY-----\n${der.toString('base64').match(/.{1,64}/g).join('\n')}\n-----END PRIVATE KEY-----\n`;
  return { cert: certificate.toString('pem'), key };
}

/**
 * Gives the support folder's certificate, made when it is missing or
 * can't be read.
 *
 * @param {string} support
 * @param {Object} about
 * @param {string} about.hostname
 * @param {Array<string>} about.addresses The LAN addresses now
 * @param {number} [about.now=Date.now()]
 * @return {Promise<{cert: string, key: string, fingerprint: string, created: boolean}>}
 */
export async function loadLanCertificate(support, { hostname, addresses, now = Date.now() }) {
  const certFile = path.join(support, CERT_FILE);
  const keyFile = path.join(support, KEY_FILE);
  try {
    const cert = fs.readFileSync(certFile, 'utf8');
    const key = fs.readFileSync(keyFile, 'utf8');
    if (new X509Certificate(cert).checkPrivateKey(createPrivateKey(key))) {
      fs.chmodSync(keyFile, PRIVATE_FILE_MODE);
      return { cert, key, fingerprint: fingerprintOf(cert), created: false };
    }
  } catch {
    // Made afresh below.
  }
  const made = await makeCertificate(hostname, addresses, now);
  // The key first: a certificate beside a key it doesn't match is never read.
  writeFileAtomically(keyFile, made.key, PRIVATE_FILE_MODE);
  writeFileAtomically(certFile, made.cert, 0o644);
  return { ...made, fingerprint: fingerprintOf(made.cert), created: true };
}

