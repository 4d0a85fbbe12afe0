export const LOGO_SRC = "./logo-parcial-transparent.png";
