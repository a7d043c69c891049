// Build setting: the server address offered on the connect screen.
declare const __RIZORI_DEFAULT_SERVER__: string;
