/// <reference types="node" />
// A test device's Ed25519 key: the fake host signs with it like `sign_message`,
// the fake control plane checks signatures against its public key.
import { createPublicKey, generateKeyPairSync, sign, verify, type KeyObject } from "node:crypto";

export interface DeviceKey {
  publicKey: KeyObject;
  /** Signature of the UTF-8 text, URL-safe base64 without padding (86 characters). */
  sign(text: string): string;
}

export function makeDeviceKey(): DeviceKey {
  const { privateKey } = generateKeyPairSync("ed25519");
  return {
    publicKey: createPublicKey(privateKey),
    sign: (text) => sign(null, Buffer.from(text, "utf8"), privateKey).toString("base64url"),
  };
}

/** Whether `signature` is an 86-character base64url Ed25519 signature of `text` by `key`. */
export function signatureValid(key: KeyObject, text: string, signature: unknown): boolean {
  if (typeof signature !== "string" || !/^[A-Za-z0-9_-]{86}$/.test(signature)) return false;
  return verify(null, Buffer.from(text, "utf8"), key, Buffer.from(signature, "base64url"));
}
