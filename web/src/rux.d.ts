// Types of rux.js.
export type Status = number;
export declare const Status: Readonly<Record<
  'OK' | 'INVALID_ARGUMENT' | 'BAD_STREAM' | 'UNSUPPORTED' | 'OUT_OF_MEMORY' | 'LIMIT_EXCEEDED' | 'CANCELLED' |
  'WRITE_FAILED' | 'INTERNAL', number>>;
export declare class RuxError extends Error {
  status: number;
  statusText: string;
}
export interface StreamInfo {
  format: 'full' | 'basic'; width: number; height: number; grayscale: boolean; fullChroma: boolean;
  quality: number; chromaQindex: number; lowContrastSyntax: boolean; search: 'off' | 'visual' | 'mse';
  lumaOrientation: number; chromaOrientation: number; headerSize: number; payloadSize: number;
  declaredPayloadSize: number;
}
export interface Pixels { width: number; height: number; data: Uint8ClampedArray | Uint8Array | ArrayLike<number> }
export interface DecodeOptions { alternateFilter?: boolean; fastPreview?: boolean; onProgress?: (fraction: number) => boolean | void }
export interface EncodeOptions {
  quality?: number; basic?: boolean; fullChroma?: boolean; chromaQuality?: number; lowContrast?: number | false;
  edgePriority?: number; search?: 'off' | 'visual' | 'mse';
  effort?: number; tune?: 'visual' | 'psnr'; onProgress?: (fraction: number) => boolean | void;
}
type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;
export declare function load(): Promise<unknown>;
export declare function version(): Promise<string>;
export declare function info(bytes: Bytes): Promise<StreamInfo>;
export declare function decode(bytes: Bytes, options?: DecodeOptions): Promise<{ width: number; height: number; data: Uint8ClampedArray }>;
export declare function encode(image: Pixels, options?: EncodeOptions): Promise<Uint8Array>;
export declare class RuxWorker extends EventTarget {
  constructor(url?: URL | string);
  ready(): Promise<string>;
  info(bytes: Bytes): Promise<StreamInfo>;
  decode(bytes: Bytes, options?: DecodeOptions): Promise<{ width: number; height: number; data: Uint8ClampedArray }>;
  encode(image: Pixels, options?: EncodeOptions): Promise<Uint8Array>;
  cancel(): void;
  terminate(): void;
}
