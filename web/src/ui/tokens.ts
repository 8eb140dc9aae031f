export const wordmarkPath = "/brand/veska-wordmark-white.svg";
