import { describe, expect, it } from 'vitest';
import { error_text, initial_language, translate } from '../../src/i18n';

describe('translate', () => {
  it.each([
    ['Главная|Ana səhifə|Home', 'ru', 'Главная'],
    ['Главная|Ana səhifə|Home', 'az', 'Ana səhifə'],
    ['Главная|Ana səhifə|Home', 'en', 'Home'],
    ['Один|İki', 'en', 'Один'],            // two parts, no English part
    ['Один||Three', 'az', 'Один'],         // empty Azerbaijani part
    ['Minecraft', 'en', 'Minecraft'],      // one part reads the same everywhere
    ['Minecraft', 'ru', 'Minecraft'],
    ['Главная|Ana səhifə|Home', 'de', 'Главная'], // unknown language: Russian
    ['Главная|Ana səhifə|Home', '', 'Главная'],
    ['', 'en', ''],
  ])('%j in %s is %j', (text, lang, want) => {
    expect(translate(text, lang)).toBe(want);
  });
});

describe('error_text', () => {
  it.each([
    ['busy', 'en', 'Game already running'],
    ['busy', 'ru', 'Игра уже открыта'],
    ['invalid', 'en', 'Invalid credentials'],
    ['unavailable', 'az', 'Xidmət hələ əlçatan deyil'],
    ['platform', 'en', 'No verified build for this platform'],
    ['launch', 'en', 'Game launch failed'],
    ['cancel', 'az', 'Ləğv edildi'],
    ['denied', 'en', 'Request denied'],
    ['Command foo not found', 'en', 'Action failed'],
    ['toString', 'en', 'Action failed'],      // inherited names are no error words
    ['constructor', 'ru', 'Не удалось выполнить действие'],
    ['', 'az', 'Əməliyyat alınmadı'],
  ])('%j in %s is %j', (word, lang, want) => {
    expect(error_text(word, lang)).toBe(want);
  });
});

describe('initial_language', () => {
  it.each([[null, 'az'], ['', 'az'], ['en', 'en'], ['de', 'de']])('stored %j starts %j', (stored, want) => {
    expect(initial_language(stored)).toBe(want);
  });
});
