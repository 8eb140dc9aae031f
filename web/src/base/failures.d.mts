// Types of failures.mjs.
export declare function ignoreFailure(reason: string): (failure: unknown) => undefined;
export declare function fallBackTo<T>(fallback: T, reason: string): (failure: unknown) => T;
